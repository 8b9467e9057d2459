// A QR code of a text (a pairing code, an invitation link), drawn by the back end as SVG.
import { cmd } from './api';

export const qrSvg = (text: string) => cmd('qr_svg', { text });
