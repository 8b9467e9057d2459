// Recording a voice note with the microphone and saving it as an audio block.
import { accounts } from '../lib/accounts.svelte';
import { ac } from '../lib/api';
import { msg } from '../lib/i18n.svelte';
import { actions, store } from './editor.svelte';
import { encodeWave, toBase64 } from '../lib/attachments';
import { keyBlock } from '../lib/richtext';
import { toast } from '../lib/toasts.svelte';

export const voice = $state({ on: false, paused: false, key: '', started: 0, elapsed: 0, level: 0, peaks: [] as number[], saving: false });

let recorder: MediaRecorder | null = null;
let stream: MediaStream | null = null;
let chunks: Blob[] = [];
let frame = 0;
let raf = 0;
let ctx: AudioContext | null = null;

const FORMATS = ['audio/ogg;codecs=opus', 'audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'];

function release() {
  cancelAnimationFrame(raf);
  stream?.getTracks().forEach((t) => t.stop());
  stream = null;
  void ctx?.close().catch(() => {});
  ctx = null;
}

export async function startVoice(key: string) {
  if (voice.on) return;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true } });
  } catch {
    toast(msg('aud_err_mic'), 'err');
    return;
  }
  const mimeType = FORMATS.find((f) => typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(f));
  recorder = new MediaRecorder(stream, { ...(mimeType ? { mimeType } : {}), audioBitsPerSecond: 32000 });
  chunks = [];
  recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
  recorder.start(500);
  Object.assign(voice, { on: true, paused: false, key, started: Date.now(), elapsed: 0, level: 0, peaks: [], saving: false });
  ctx = new AudioContext();
  const an = ctx.createAnalyser();
  an.fftSize = 1024;
  ctx.createMediaStreamSource(stream).connect(an);
  const buf = new Float32Array(1024);
  let last = performance.now();
  let top = 0;
  frame = 0;
  const tick = (now: number) => {
    if (!voice.on) return;
    if (!voice.paused) {
      voice.elapsed += (now - last) / 1000;
      an.getFloatTimeDomainData(buf);
      let m = 0;
      for (const v of buf) m = Math.max(m, Math.abs(v));
      voice.level = m;
      top = Math.max(top, m);
      if (++frame % 6 === 0) { voice.peaks = [...voice.peaks, top]; top = 0; }
    }
    last = now;
    raf = requestAnimationFrame(tick);
  };
  raf = requestAnimationFrame(tick);
}

export function pauseVoice() {
  if (!recorder || !voice.on) return;
  if (voice.paused) recorder.resume(); else recorder.pause();
  voice.paused = !voice.paused;
}

export function discardVoice() {
  recorder?.stop();
  recorder = null;
  release();
  voice.on = false;
}

export async function finishVoice() {
  const rec = recorder;
  if (!rec || voice.saving) return;
  voice.saving = true;
  const stopped = new Promise<void>((r) => { rec.onstop = () => r(); });
  rec.stop();
  await stopped;
  release();
  try {
    const blob = new Blob(chunks, { type: rec.mimeType || 'audio/webm' });
    const data = toBase64(new Uint8Array(await blob.arrayBuffer()));
    const res = await ac('save_voice', { page: store.page.id, data, mime: rec.mimeType || 'audio/webm', name: msg('aud_voice_note') });
    const dev = accounts.list[0]?.deviceName ?? null;
    const spec = {
      t: 'audio', text: [{ t: msg('aud_voice_note') }],
      a: { att: res.att, dur: res.durationMs ?? Math.round(voice.elapsed * 1000), wave: encodeWave(voice.peaks), rec_at: voice.started, rec_dev: dev },
    };
    const id = keyBlock(voice.key);
    const view = store.view;
    if (id && voice.key === id && view?.blocks[id]) await actions.replaceOrInsert(id, spec);
    else await store.structOp([{ op: 'new', specs: [spec], parent: null, after: view?.roots[view.roots.length - 1] ?? null }]);
  } catch {
    toast(msg('aud_err_save'), 'err');
  } finally {
    recorder = null;
    voice.on = false;
    voice.saving = false;
  }
}
