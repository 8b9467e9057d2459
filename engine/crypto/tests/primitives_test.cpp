#include "engine/crypto/primitives.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

#include "common/panic.h"
#include "engine/crypto/compress.h"
#include "engine/crypto/kem.h"
#include "engine/crypto/tests/hex.h"

namespace plumwick::crypto {
namespace primitives_test {

using test::bytes_of;
using test::hex;
using test::unhex;

TEST(Hkdf, Rfc5869Vectors) {
  // Test case 1 (with salt and info) through the two halves.
  Key32 prk = hkdf_extract(unhex("000102030405060708090a0b0c"), Bytes(22, 0x0b));
  EXPECT_EQ(hex(prk.bytes()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  EXPECT_EQ(hex(hkdf_expand(prk.bytes(), unhex("f0f1f2f3f4f5f6f7f8f9"), 42).bytes()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt, no info, which is the form of hkdf_sha256.
  EXPECT_EQ(hex(hkdf_sha256(Bytes(22, 0x0b), "", 42).bytes()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hkdf, LabelsSeparateKeys) {
  Bytes ikm(32, 7);
  Key32 a = hkdf_key(ikm, "plumwick/v2/user/sign");
  Key32 b = hkdf_key(ikm, "plumwick/v2/user/box");
  EXPECT_NE(hex(a.bytes()), hex(b.bytes()));
  EXPECT_EQ(hex(a.bytes()), hex(hkdf_key(ikm, "plumwick/v2/user/sign").bytes()));
  EXPECT_EQ(hkdf_sha256(ikm, "x", 8160).size(), 8160u);
  EXPECT_THROW(hkdf_sha256(ikm, "x", 8161), Panic);
}

TEST(Hmac, Rfc4231Vectors) {
  struct Case {
    Bytes key;
    std::string data, mac;
  } cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes_of("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(hmac_sha256(c.key, as_bytes(c.data))), c.mac);
    // The same MAC fed one byte at a time.
    HmacSha256 h(c.key);
    for (char ch : c.data) h.update(as_bytes(std::string_view(&ch, 1)));
    EXPECT_EQ(hex(h.finish()), c.mac);
  }
}

// RFC 1321 appendix A.5.
TEST(Md5, Rfc1321Vectors) {
  EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex(as_bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex(as_bytes("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5_hex(as_bytes("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The running hash in pieces of every size gives the one-shot digest, across
// the 64-byte block boundary too.
TEST(Sha256, RunningHashMatchesOneShot) {
  struct Case {
    std::string data, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases)
    for (std::size_t piece = 1; piece <= c.data.size() + 1; piece += 7) {
      Sha256 h;
      for (std::size_t at = 0; at < c.data.size(); at += piece)
        h.update(as_bytes(std::string_view(c.data).substr(at, piece)));
      EXPECT_EQ(to_hex(h.finish()), c.digest) << c.data << " in pieces of " << piece;
    }
  EXPECT_EQ(to_hex(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

// The AES-256 cases of the NIST GCM test vectors (test cases 13 to 16).
TEST(AesGcm, NistVectors) {
  const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  struct Case {
    std::string key, iv, plain, aad, cipher_and_tag;
  } cases[] = {
      {std::string(64, '0'), std::string(24, '0'), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {k15, "cafebabefacedbaddecaf888", p15, "", c15 + "b094dac5d93471bdec1a502270e3cc6c"},
      {k15, "cafebabefacedbaddecaf888", p15.substr(0, 120), "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       c15.substr(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    Bytes key = unhex(c.key), iv = unhex(c.iv), aad = unhex(c.aad), plain = unhex(c.plain);
    EXPECT_EQ(hex(aead_seal_with_nonce(key, iv, aad, plain)), c.cipher_and_tag);
    Bytes sealed = aead_seal(key, iv, aad, plain);
    EXPECT_EQ(hex(sealed), c.iv + c.cipher_and_tag);
    auto opened = aead_open(key, iv, unhex(c.cipher_and_tag), aad);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(hex(opened->bytes()), c.plain);
  }
}

TEST(AesGcm, OpeningFailures) {
  Bytes key(32, 1), nonce(12, 2), aad = bytes_of("plumwick/v2/local|account|me|0");
  Bytes ct = aead_seal_with_nonce(key, nonce, aad, {});
  ASSERT_EQ(ct.size(), 16u);
  EXPECT_EQ(aead_open(key, nonce, ct, aad)->size(), 0u);

  const auto bad_input = CryptoError{CryptoErrorKind::Auth, "bad AES-GCM input"};
  const auto failed = CryptoError{CryptoErrorKind::Auth, "authentication failed"};
  EXPECT_EQ(aead_open(key, nonce, Bytes(15, 0), aad).error(), bad_input);
  EXPECT_EQ(aead_open(Bytes(31, 1), nonce, ct, aad).error(), bad_input);
  EXPECT_EQ(aead_open(key, Bytes(11, 2), ct, aad).error(), bad_input);
  Bytes other_aad = aad;
  other_aad.back() ^= 1;
  EXPECT_EQ(aead_open(key, nonce, ct, other_aad).error(), failed);
  Bytes other_key(32, 3);
  EXPECT_EQ(aead_open(other_key, nonce, ct, aad).error(), failed);

  Bytes sealed = aead_seal(key, nonce, aad, bytes_of("secret"));
  EXPECT_EQ(sealed.size(), 6u + kSealedOverhead);
  sealed[13] ^= 0x80;
  EXPECT_EQ(open_sealed(key, sealed, aad).error(), failed);
  EXPECT_EQ(open_sealed(key, Bytes(27, 0), aad).error(),
            (CryptoError{CryptoErrorKind::Auth, "sealed data too short"}));
  EXPECT_EQ(failed.display(), "authentication failed: authentication failed");
}

TEST(AesGcm, WrongSizesArePanics) {
  Bytes nonce(12, 0);
  EXPECT_THROW(aead_seal(Bytes(16, 0), nonce, {}, {}), Panic);
  EXPECT_THROW(aead_seal(Bytes(32, 0), Bytes(16, 0), {}, {}), Panic);
  EXPECT_THROW(aead_seal_with_nonce(Bytes(33, 0), nonce, {}, {}), Panic);
}

TEST(Random, FreshBytesAndTestSource) {
  EXPECT_EQ(random_bytes(0).size(), 0u);
  EXPECT_NE(random_bytes(32), random_bytes(32));
  {
    ScopedRandomSource fixed([](std::span<std::uint8_t> out) {
      for (auto& b : out) b = 0x42;
    });
    EXPECT_EQ(random_bytes(3), Bytes(3, 0x42));
  }
  EXPECT_NE(random_bytes(16), Bytes(16, 0x42));
}

TEST(Base64Decoders, StandardAndUrlSafeForms) {
  // Surrounding white space (also Unicode) is ignored, inner white space is not.
  EXPECT_EQ(decode_b64_std(" Zm9vYg==\r\n"), bytes_of("foob"));
  EXPECT_EQ(decode_b64_std("\u00a0\u2003Zm9v\u3000"), bytes_of("foo"));
  const auto bad = CryptoError{CryptoErrorKind::Auth, "bad encoding"};
  for (std::string_view t : {"Zm9vYg", "Zm9v Yg==", "-_-_", "Zm9vYh=="})
    EXPECT_EQ(decode_b64_std(t).error(), bad) << t;
  EXPECT_EQ(bad.display(), "authentication failed: bad encoding");
  // Across the boundary the kind travels as the error's code.
  EXPECT_EQ(Error(bad), Error("auth", "authentication failed: bad encoding"));
  EXPECT_EQ(Error(CryptoError{CryptoErrorKind::KeyUnavailable, "x"}).code, "key_unavailable");

  EXPECT_EQ(decode_b64("Zm9vYg")->str(), "foob");
  EXPECT_EQ(decode_b64(" Zm9vYg==\n")->str(), "foob");
  EXPECT_EQ(decode_b64("-_-_")->size(), 3u);
  for (std::string_view t : {"+/+/", "Zm9v Yg", "Zm9vYh", "Zm=9v"})
    EXPECT_EQ(decode_b64(t).error(), bad) << t;
}

TEST(Labels, FieldsAfterBars) {
  EXPECT_EQ(label_text("plumwick/v2/user", {"u", "s", "b"}), "plumwick/v2/user|u|s|b");
  EXPECT_EQ(label_text("plumwick/v2/user/box", {}), "plumwick/v2/user/box");
}

TEST(SecretHolders, NeverPrintTheirBytes) {
  Key32 k(Bytes(32, 0x41));
  SecretBytes s(std::string_view("AAAA"));
  std::ostringstream os;
  os << k << ' ' << s;
  EXPECT_EQ(os.str(), "[secret 32 bytes] [secret 4 bytes]");
  EXPECT_EQ(::testing::PrintToString(k), "[secret 32 bytes]");
  EXPECT_EQ(::testing::PrintToString(s), "[secret 4 bytes]");
}

// ---- X25519 and the KEM's DeriveKeyPair ------------------------------------

TEST(X25519, Rfc7748Vectors) {
  Key32 a(unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
  auto out = x25519(a, unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(out->bytes()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  Key32 alice(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  Key32 bob(unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(hex(x25519_public(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(x25519_public(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(x25519(alice, x25519_public(bob))->bytes()), shared);
  EXPECT_EQ(hex(x25519(bob, x25519_public(alice))->bytes()), shared);
  // A peer key of small order gives the all-zero secret, which is refused.
  EXPECT_FALSE(x25519(alice, Bytes(32, 0)));
}

// RFC 9180 appendix A.1 (DHKEM(X25519, HKDF-SHA256)): DeriveKeyPair of ikmE and ikmR.
TEST(Kem, DeriveKeyPairVectors) {
  struct Case {
    std::string ikm, sk, pk;
  } cases[] = {
      {"7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234",
       "52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736",
       "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431"},
      {"6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037",
       "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8",
       "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d"},
  };
  for (const auto& c : cases) {
    BoxKeyPair kp = derive_box_keypair(unhex(c.ikm));
    EXPECT_EQ(hex(kp.secret.bytes()), c.sk);
    EXPECT_EQ(hex(kp.public_key), c.pk);
  }
}

// ---- compression -------------------------------------------------------------

Bytes sample(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 100) % 251);
  return b;
}

TEST(Compress, RoundTrip) {
  for (std::size_t n : {0u, 1u, 1000u, 300000u}) {
    Bytes in = sample(n);
    Bytes packed = deflate(in);
    auto out = inflate_limited(packed, n);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, in) << n;
  }
}

TEST(Compress, CapIsCheckedWhileInflating) {
  Bytes zeros(100000, 0);
  Bytes packed = deflate(zeros);
  EXPECT_TRUE(inflate_limited(packed, 100000));
  const auto too_large = CryptoError{CryptoErrorKind::Auth, "inflated object too large"};
  EXPECT_EQ(inflate_limited(packed, 99999).error(), too_large);

  // A bomb: 64 MiB of zeros is refused past a 1 MiB cap without producing it all.
  Bytes bomb = deflate(Bytes(64 << 20, 0));
  EXPECT_EQ(inflate_limited(bomb, 1 << 20).error(), too_large);
}

// A thread sizes its first buffer by the streams it inflated before: after
// one that grew many times, one that grows little and one just past the
// usual guess, each gives its own bytes, and a cap holds as before.
TEST(Compress, StreamsOfOtherRatiosInflateInTurn) {
  std::string words;
  for (int i = 0; words.size() < 20000; ++i) words += i % 3 ? "prado " : "río mar ";
  const Bytes texty(words.begin(), words.end());
  const auto too_large = CryptoError{CryptoErrorKind::Auth, "inflated object too large"};
  const Bytes zeros(200000, 0);
  for (const Bytes& in : {zeros, sample(5000), texty, zeros, texty, sample(300000), zeros}) {
    const Bytes packed = deflate(in);
    auto out = inflate_limited(packed, in.size());
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, in);
    EXPECT_EQ(inflate_limited(packed, in.size() - 1).error(), too_large) << in.size();
  }
}

TEST(Compress, BadStreams) {
  const auto bad = CryptoError{CryptoErrorKind::Auth, "bad compressed data"};
  Bytes packed = deflate(sample(50000));
  Bytes truncated(packed.begin(), packed.end() - 10);
  EXPECT_EQ(inflate_limited(truncated, 1 << 20).error(), bad);
  EXPECT_EQ(inflate_limited({}, 1 << 20).error(), bad);
  EXPECT_EQ(inflate_limited(Bytes{0xff, 0xff, 0xff}, 1 << 20).error(), bad);

  // zlib-wrapped data (header 78 9c) is not raw deflate.
  Bytes zlib_wrapped = {0x78, 0x9c};
  zlib_wrapped.insert(zlib_wrapped.end(), packed.begin(), packed.end());
  EXPECT_EQ(inflate_limited(zlib_wrapped, 1 << 20).error(), bad);

  // Bytes after the end of the stream are ignored.
  Bytes trailing = packed;
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  EXPECT_EQ(inflate_limited(trailing, 1 << 20), sample(50000));
}

CryptoResult<Bytes> zlib_inflate(const Bytes& in, std::size_t cap, const Bytes& dictionary = {});

// Raw deflate on a compressor made for this call: libdeflate's without a
// dictionary, zlib's with one.
Bytes fresh_deflate(const Bytes& in, int level, const Bytes& dictionary) {
  if (dictionary.empty()) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    EXPECT_NE(c, nullptr);
    Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
  }
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::size_t from = dictionary.size() > 32768 ? dictionary.size() - 32768 : 0;
  deflateSetDictionary(&zs, dictionary.data() + from, static_cast<uInt>(dictionary.size() - from));
  Bytes out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(Compress, EveryCallGivesTheBytesOfANewStream) {
  // Compressors are kept between calls: one used with a dictionary, at
  // another level or on a long input must leave nothing behind for the
  // next. Every stream is plain raw deflate, which zlib alone inflates.
  Bytes text(sample(20000));
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = 'a';
  struct Case {
    Bytes in;
    int level;
    Bytes dictionary;
  };
  const std::vector<Case> cases = {
      {sample(5000), 6, {}},
      {text, 6, sample(40000)},
      {sample(5000), 6, {}},
      {Bytes(), 6, text},
      {sample(300000), 9, {}},
      {text, 1, {}},
      {Bytes(text.begin(), text.begin() + 700), 6, {}},
      {text, 9, text},
      {sample(1), 6, {}},
      {Bytes(), 1, {}},
      {text, 1, sample(3000)},
  };
  std::vector<Bytes> expected;
  for (const Case& c : cases) {
    expected.push_back(fresh_deflate(c.in, c.level, c.dictionary));
    EXPECT_EQ(zlib_inflate(expected.back(), SIZE_MAX, c.dictionary), c.in) << expected.size() - 1;
  }
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(deflate(cases[i].in, cases[i].level, cases[i].dictionary), expected[i]) << round << " " << i;
  // From several threads at once, each in its own order.
  std::vector<int> wrong(4, 0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < 30; ++k) {
          const std::size_t i = (t * 5 + static_cast<std::size_t>(k) * 7) % cases.size();
          if (deflate(cases[i].in, cases[i].level, cases[i].dictionary) != expected[i]) ++wrong[t];
        }
      });
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// What zlib alone makes of a raw stream, 4 KiB of output at a time as the
// cap is checked: the output, or the error inflate_limited gives for it. The
// output passing the cap comes first: a fault further on is never reached.
CryptoResult<Bytes> zlib_inflate(const Bytes& in, std::size_t cap, const Bytes& dictionary) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  if (!dictionary.empty()) {
    const std::size_t from = dictionary.size() > 32768 ? dictionary.size() - 32768 : 0;
    inflateSetDictionary(&zs, dictionary.data() + from, static_cast<uInt>(dictionary.size() - from));
  }
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  Bytes out;
  std::uint8_t step[4096];
  for (;;) {
    zs.next_out = step;
    zs.avail_out = sizeof step;
    const int rc = ::inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), step, step + (sizeof step - zs.avail_out));
    if (out.size() > cap) {
      inflateEnd(&zs);
      return auth_err("inflated object too large");
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    if (rc == Z_STREAM_END) {
      inflateEnd(&zs);
      return out;
    }
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  return auth_err("bad compressed data");
}

TEST(Compress, InflateGivesWhatZlibGivesOnEveryStream) {
  // Text as pages hold it (it deflates to a tenth and less), noise, zeros.
  std::string words;
  for (std::size_t i = 0; words.size() < 2'000'000; ++i) words += i % 3 ? "prado " : "camino ";
  const Bytes text(words.begin(), words.end());
  const Bytes zeros(3'000'000, 0);
  const Bytes noise = sample(300000);
  const Bytes packed = deflate(text);
  struct Case {
    std::string name;
    Bytes stream;
    std::size_t cap;
    Bytes dictionary = {};
  };
  std::vector<Case> cases = {
      {"empty input", {}, 1 << 20},
      {"empty text", deflate({}), 1 << 20},
      {"empty text, no room", deflate({}), 0},
      {"one byte", deflate(sample(1)), 1},
      {"one byte, no room", deflate(sample(1)), 0},
      {"text", packed, 1 << 22},
      {"text at its size", packed, text.size()},
      {"text a byte over the cap", packed, text.size() - 1},
      {"text far over the cap", packed, 5000},
      {"zeros at their size", deflate(zeros), zeros.size()},
      {"zeros a byte over the cap", deflate(zeros), zeros.size() - 1},
      {"noise", deflate(noise), 1 << 20},
      {"noise at level 1", deflate(noise, 1), 1 << 20},
      {"text at level 9", deflate(text, 9), 1 << 22},
      {"trailing bytes", packed, 1 << 22},
      {"zlib header", {0x78, 0x9c}, 1 << 22},
      {"not deflate", {0xff, 0xff, 0xff}, 1 << 22},
      {"with its dictionary", deflate(sample(3000), 6, noise), 1 << 20, noise},
      {"against a dictionary, read without", deflate(sample(3000), 6, noise), 1 << 20},
      // 22 bytes, then a copy of more than the cap leaves from before the
      // start: a bad stream, whose copy would also pass the cap.
      {"a copy from before the start, longer than the room left",
       {0xab, 0x56, 0xca, 0x57, 0xb2, 0x52, 0xca, 0xcc, 0x2b, 0x56, 0xd2, 0x51, 0x2a, 0x56,
        0xcf, 0x2f, 0xca, 0x49, 0x51, 0xaa, 0xe5, 0xaa, 0x1e, 0xd5, 0x30, 0xaa, 0x61, 0x54,
        0xc3, 0xa8, 0x86, 0x51, 0x0d, 0xa3, 0x1a, 0x46, 0x35, 0xd0, 0x4b, 0x03, 0x00},
       64},
      // Two empty stored blocks that are not the last, and nothing after
      // them: a cut stream, however far a reader goes on past its end.
      {"empty blocks, then the end of the input", {0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0xff, 0xff}, 4095},
  };
  // A stored block of 1000 bytes, then a block of the reserved type: past a
  // cap of 64 the output is too large before the fault, with a dictionary too.
  Bytes fault_past_cap = {0x00, 0xe8, 0x03, 0x17, 0xfc};
  fault_past_cap.insert(fault_past_cap.end(), 1000, 'x');
  fault_past_cap.push_back(0x07);
  cases.push_back({"a fault past the cap", fault_past_cap, 64});
  cases.push_back({"a fault past the cap, with a dictionary", fault_past_cap, 64, noise});
  cases.push_back({"a fault within the cap", fault_past_cap, 4096});
  cases[14].stream.insert(cases[14].stream.end(), {1, 2, 3, 4});
  cases[15].stream.insert(cases[15].stream.end(), packed.begin(), packed.end());
  for (const std::size_t cut : {std::size_t{1}, packed.size() / 8, packed.size() / 2, packed.size() - 1})
    cases.push_back({"cut to " + std::to_string(cut), Bytes(packed.begin(), packed.begin() + cut), 1 << 22});
  for (const std::size_t at : {std::size_t{0}, std::size_t{3}, packed.size() / 3, packed.size() - 2}) {
    Bytes flipped = packed;
    flipped[at] ^= 0x5a;
    cases.push_back({"byte " + std::to_string(at) + " changed", std::move(flipped), 1 << 22});
  }
  for (const Case& c : cases) {
    const CryptoResult<Bytes> expected = zlib_inflate(c.stream, c.cap, c.dictionary);
    const CryptoResult<Bytes> got = inflate_limited(c.stream, c.cap, c.dictionary);
    ASSERT_EQ(got.has_value(), expected.has_value()) << c.name;
    if (expected)
      EXPECT_TRUE(*got == *expected) << c.name;
    else
      EXPECT_EQ(got.error(), expected.error()) << c.name;
  }
  // The cases that are no error must say so above: the table holds some.
  EXPECT_TRUE(zlib_inflate(packed, text.size()));
  EXPECT_FALSE(zlib_inflate(packed, text.size() - 1));
}

}  // namespace primitives_test
}  // namespace plumwick::crypto
