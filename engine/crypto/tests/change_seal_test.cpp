/*
 * Seals changes and snapshots, opens them intact or with one fault, and compares the result or the
 * error. World holds the shared state: two users, two devices of one of them, the trusted account
 * keys and the document keys. Its lookups read the maps when called, so a test can edit them
 * between two opens. Faulty records come from the seal functions where these accept the fault, and
 * otherwise from World::forge. The expected errors also fix the order of checks: data has to
 * decode, then the signature must hold, then the document key must be found, and then the body is
 * examined.
 */
#include <gtest/gtest.h>

#include <map>

#include "crdt/json/json.h"
#include "engine/crypto/change_seal.h"
#include "engine/crypto/compress.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/key_fixtures.h"

namespace plumwick::crypto {
namespace change_seal_test {

CryptoError auth(std::string m) { return {CryptoErrorKind::Auth, std::move(m)}; }
CryptoError sig_err(std::string m) { return {CryptoErrorKind::Signature, std::move(m)}; }

// A stand-in for the document model's change: {"ops":[{"ins":"text"} or
// {"set":...}]}, one counter per operation and one per scalar value of an
// inserted run (at least one).
struct FakeChange {
  std::uint64_t actor = 0;
  std::int64_t ctr = 0;
  std::string json;
  // Counters the body uses, summed by decode_fake. The opener gets it through a callback and
  // compares it with the count in the header.
  std::int64_t span = 0;
};

// Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10. In "héllo"
// the é is 0xc3 0xa9, and 0xa9 & 0xc0 is 0x80, so six bytes count as five. Malformed input is not
// detected.
std::int64_t scalar_values(std::string_view s) {
  std::int64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

// The decoder handed to open_change_as. The actor and counter arrive as arguments and are stored
// as given; only the span is worked out from the text. The text is kept unchanged so that a test
// can compare it with what was sealed.
Result<FakeChange> decode_fake(std::uint64_t actor, std::int64_t ctr, std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  const json::Value* ops = v->find("ops");
  if (!ops || !ops->as_array()) return err("no ops");
  std::int64_t span = 0;
  for (const auto& op : *ops->as_array()) {
    // An operation with no "ins", or with one that is not a string, takes the else branch and
    // counts as one. An empty insert also counts as one, through the max.
    if (auto ins = op.find("ins"); ins && ins->as_string())
      span += std::max<std::int64_t>(1, scalar_values(*ins->as_string()));
    else
      span += 1;
  }
  return FakeChange{actor, ctr, std::string(text), span};
}

// Members are initialised in the order they are declared. The identities are built from alice and
// the two device keys, so those must stay above them.
struct World {
  UserKeys alice = test::user_named("alice");
  UserKeys mallory = test::user_named("mallory");
  SigningKey dev1_key = new_sign_keypair();
  SigningKey dev2_key = new_sign_keypair();
  // Both devices get genuine certificates from alice, so a test that swaps them presents a valid
  // certificate for the wrong device and not a broken one.
  SigningIdentity dev1{account::sign_device_cert(alice, "dev-1", dev1_key.public_key(), "Laptop",
                                                 "linux", 1000),
                       dev1_key};
  SigningIdentity dev2{account::sign_device_cert(alice, "dev-2", dev2_key.public_key(), "Phone",
                                                 "linux", 1000),
                       dev2_key};
  // The transparent comparator lets signer() search with a string_view without building a
  // std::string. Mallory is left out, so her key counts for nothing until a test puts it here.
  std::map<std::string, std::string, std::less<>> trusted{{"alice", alice.sign.public_b64()}};
  std::map<std::pair<std::string, std::int64_t>, DocKeys> doc_keys;

  // Version 3 of doc-1 is the one key present at the start. A test that names another version,
  // such as 7 or 9, gets the missing-key error unless it adds an entry first.
  World() { doc_keys.emplace(std::pair{std::string("doc-1"), 3}, *derive_doc_keys("doc-1", 3, test::fixed_key(1))); }

  // The returned function captures this: it sees later edits of trusted and must not outlive the
  // World. A user without an entry gives nullopt, which the opener reports as an unknown user.
  SignerLookup signer() const {
    return [this](std::string_view user) -> std::optional<std::string> {
      auto it = trusted.find(user);
      if (it == trusted.end()) return std::nullopt;
      return it->second;
    };
  }
  DocKeyLookup keys() const {
    return [this](std::string_view doc, std::int64_t kv) -> std::optional<DocKeys> {
      // The map key owns its string and the comparator is the default one, so the view has to be
      // copied into a std::string for the search.
      auto it = doc_keys.find({std::string(doc), kv});
      if (it == doc_keys.end()) return std::nullopt;
      return it->second;
    };
  }
  // Takes the smallest entry of the map. With ("doc-1", 4) and ("doc-2", 3) added it is still
  // ("doc-1", 3), but a pair that sorts earlier would change the key forge seals with.
  const DocKeys& key13() const { return doc_keys.begin()->second; }

  CryptoResult<FakeChange> open(const ChangeDto& dto, const DeviceCertDto& cert) const {
    return open_change_as<FakeChange>(signer(), keys(), dto, cert, decode_fake,
                                      [](const FakeChange& c) { return c.span; });
  }

  // A record sealed and signed by hand, for headers the sealing side never
  // writes.
  ChangeDto forge(ChangeDto dto, ByteView sealed_plain, const SigningIdentity& id,
                  std::optional<Bytes> raw_sealed = std::nullopt) const {
    // The context is built from the header exactly as given, right or wrong, and serves both the
    // associated data and the signature. The two therefore agree, and the opener gets as far as
    // the fault under test.
    auto ctx = change_context(dto.doc, dto.actor, dto.ctr, dto.n, dto.kv, dto.device);
    // When raw_sealed is given it replaces the encryption altogether and sealed_plain is ignored.
    // Otherwise the plaintext is encrypted as it stands, so callers must deflate it themselves
    // unless a body that is not compressed is the point.
    Bytes sealed = raw_sealed ? *raw_sealed
                              : seal_random_nonce(key13().change_key().bytes(),
                                                  as_bytes("plumwick/v2/change|" + ctx),
                                                  sealed_plain);
    dto.data = b64_std(sealed);
    // The signature covers the raw sealed bytes, not their base64 text. Any data or sig already in
    // dto is overwritten.
    dto.sig = b64_std(sign_detached(id.key, signed_digest_label(ctx, sealed)));
    return dto;
  }
};

const std::string kBody = R"({"ops":[{"ins":"héllo"}]})";  // five scalar values, six bytes

TEST(ChangeSeal, ContextTexts) {
  // These strings go into what is signed, and the change context also into the associated data. A
  // different field order or separator would stop records sealed earlier from opening.
  EXPECT_EQ(change_context("d", "00000000000000ff", 7, 2, -1, "dev"),
            "2|d|00000000000000ff|7|2|-1|dev");
  EXPECT_EQ(snapshot_context("d", 40, "compact", 3, "dev"), "2|snap|d|40|compact|3|dev");
  EXPECT_EQ(actor_text(0xabc), "0000000000000abc");
  EXPECT_EQ(parse_actor_text("0000000000000abc"), 0xabcu);
  // In turn: upper-case digits, 15 characters, 17 characters, and a letter that is not
  // hexadecimal. Strict parsing leaves one accepted text for each actor number.
  for (auto bad : {"0000000000000ABC", "000000000000abc", "00000000000000abc", "000000000000zabc"})
    EXPECT_FALSE(parse_actor_text(bad)) << bad;
}

TEST(ChangeSeal, SealsAndOpens) {
  World w;
  // The braces hold actor, first counter, counter count and body. The count of 5 has to match the
  // five characters of kBody, or the record would seal but not open.
  auto dto = seal_change(w.dev1, w.keys(), "doc-1", {0x1234, 17, 5, kBody}, 3);
  ASSERT_TRUE(dto) << dto.error();
  EXPECT_EQ(dto->actor, "0000000000001234");
  EXPECT_EQ(dto->ctr, 17);
  EXPECT_EQ(dto->n, 5);
  EXPECT_EQ(dto->device, "dev-1");
  EXPECT_FALSE(dto->seq || dto->roster_seq || dto->at);
  // The signature covers the digest of the sealed bytes under the context.
  auto sealed = *decode_b64_std(dto->data);
  EXPECT_TRUE(verify_signed_digest(w.dev1_key.public_b64(),
                                   change_context("doc-1", dto->actor, 17, 5, 3, "dev-1"), sealed,
                                   dto->sig));

  auto change = w.open(*dto, w.dev1.cert);
  ASSERT_TRUE(change) << change.error();
  EXPECT_EQ(change->actor, 0x1234u);
  EXPECT_EQ(change->ctr, 17);
  EXPECT_EQ(change->json, kBody);

  // What the server fills in is covered by nothing.
  ChangeDto served = *dto;
  served.seq = 99;
  served.roster_seq = 4;
  served.at = 123456;
  EXPECT_TRUE(w.open(served, w.dev1.cert));
}

TEST(ChangeSeal, HeaderFieldsAreSigned) {
  World w;
  auto dto = *seal_change(w.dev1, w.keys(), "doc-1", {0x1234, 17, 5, kBody}, 3);
  // Keys exist for the edited document and the edited version too, so neither case can fail for
  // want of a key. They come from the same input key, which leaves the header as the only
  // difference.
  w.doc_keys.emplace(std::pair{std::string("doc-2"), 3}, *derive_doc_keys("doc-2", 3, test::fixed_key(1)));
  w.doc_keys.emplace(std::pair{std::string("doc-1"), 4}, *derive_doc_keys("doc-1", 4, test::fixed_key(1)));
  struct Case {
    const char* name;
    // The edit of data swaps one base64 character for another, so the text still decodes and the
    // refusal comes from the signature, not from the encoding.
    std::function<void(ChangeDto&)> edit;
    const DeviceCertDto* cert;
  } cases[] = {
      {"doc", [](ChangeDto& d) { d.doc = "doc-2"; }, &w.dev1.cert},
      {"actor", [](ChangeDto& d) { d.actor = "0000000000001235"; }, &w.dev1.cert},
      {"ctr", [](ChangeDto& d) { d.ctr = 18; }, &w.dev1.cert},
      {"n", [](ChangeDto& d) { d.n = 6; }, &w.dev1.cert},
      {"kv", [](ChangeDto& d) { d.kv = 4; }, &w.dev1.cert},
      // Claimed by the account's other device, with that device's genuine
      // certificate.
      {"device", [](ChangeDto& d) { d.device = "dev-2"; }, &w.dev2.cert},
      {"data", [](ChangeDto& d) { d.data[10] = d.data[10] == 'A' ? 'B' : 'A'; }, &w.dev1.cert},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the edits from adding up.
    ChangeDto edited = dto;
    c.edit(edited);
    auto r = w.open(edited, *c.cert);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), sig_err("bad change signature")) << c.name;
  }
}

// A signature checked ahead, before the document key is at hand: it holds
// only under its device's key and over the record as signed; an open told
// of it skips that one step only when it was checked under the very key of
// the certificate it opens with, and every other step still runs.
TEST(ChangeSeal, ASignatureCheckedAheadSparesOnlyThatCheck) {
  World w;
  const ChangeDto dto = *seal_change(w.dev1, w.keys(), "doc-1", {0x1234, 17, 5, kBody}, 3);
  const std::string dev1 = w.dev1_key.public_b64(), dev2 = w.dev2_key.public_b64();
  ChangeDto moved = dto, tampered = dto, unsigned_one = dto, bad_b64 = dto;
  moved.ctr = 18;
  tampered.data[10] = tampered.data[10] == 'A' ? 'B' : 'A';
  // Sixty-four zero bytes decode but do not verify. Since an open told of dev1's key accepts this
  // very record below, a caller may pass signed_by only after change_signature_holds has returned
  // true for the same record and key.
  unsigned_one.sig = b64_std(Bytes(64, 0));
  bad_b64.data = "***";
  struct Case {
    const char* name;
    const ChangeDto* record;
    const std::string* key;
    bool holds;
  } cases[] = {{"as signed", &dto, &dev1, true},        {"another device's key", &dto, &dev2, false},
               {"header moved", &moved, &dev1, false},  {"data tampered", &tampered, &dev1, false},
               {"no signature", &unsigned_one, &dev1, false}, {"bad encoding", &bad_b64, &dev1, false}};
  for (const Case& c : cases) EXPECT_EQ(change_signature_holds(*c.record, *c.key), c.holds) << c.name;

  // signed_by is the public key under which the caller says the signature was already checked. It
  // is compared with the key in the certificate, so a claim made for another device spares
  // nothing.
  const auto open_as = [&](const ChangeDto& d, const DeviceCertDto& cert, std::string_view signed_by) {
    return open_change_as<FakeChange>(w.signer(), w.keys(), d, cert, decode_fake,
                                      [](const FakeChange& c) { return c.span; }, signed_by);
  };
  EXPECT_TRUE(open_as(dto, w.dev1.cert, dev1));
  // Told of under the certificate's key, the signature is not checked again.
  EXPECT_TRUE(open_as(unsigned_one, w.dev1.cert, dev1));
  // Under any other key, or none, it is.
  for (std::string_view by : {std::string_view(dev2), std::string_view()})
    EXPECT_EQ(open_as(unsigned_one, w.dev1.cert, by).error(), sig_err("bad change signature"));
  // The certificate, the signer's trust and the seal are checked all the same.
  EXPECT_EQ(open_as(dto, w.dev2.cert, dev2).error(), sig_err("certificate is for device dev-2, not dev-1"));
  w.trusted.clear();
  EXPECT_EQ(open_as(dto, w.dev1.cert, dev1).error(), sig_err("unknown user alice"));
  // Trust has to be restored here, or the next open would stop at the unknown user and never reach
  // the seal.
  w.trusted["alice"] = w.alice.sign.public_b64();
  // The signature over these 40 bytes is genuine, but they were never encrypted. They are longer
  // than the 28 bytes of nonce and tag, so it is decryption that refuses them. The deflated body
  // goes unused because raw bytes are given.
  ChangeDto resealed = w.forge(dto, deflate(as_bytes(kBody)), w.dev1, Bytes(40, 7));
  EXPECT_EQ(open_as(resealed, w.dev1.cert, dev1).error().kind, CryptoErrorKind::Auth);
}

TEST(ChangeSeal, SignerChecksComeFirst) {
  World w;
  auto dto = *seal_change(w.dev1, w.keys(), "doc-1", {1, 1, 5, kBody}, 3);
  EXPECT_EQ(w.open(dto, w.dev2.cert).error(),
            sig_err("certificate is for device dev-2, not dev-1"));
  // A certificate of the same device signed by another user's key.
  auto forged = account::sign_device_cert(w.mallory, "dev-1", w.dev1_key.public_key(), "Laptop",
                                          "linux", 1000);
  // The opener looks up the account key by this name. Left as mallory it would find no trusted
  // user; as alice it finds a key under which mallory's signature does not verify.
  forged.u = "alice";
  EXPECT_EQ(w.open(dto, forged).error(), sig_err("bad device certificate"));
  // A certificate that verified once is not taken on trust when it changes,
  // nor under another trusted key.
  ASSERT_TRUE(w.open(dto, w.dev1.cert));
  auto renamed = w.dev1.cert;
  renamed.n = "Renamed";
  EXPECT_EQ(w.open(dto, renamed).error(), sig_err("bad device certificate"));
  // The certificate is unchanged and the user is still known. Only the key on record differs, so
  // an earlier success under the old key must not be reused.
  w.trusted["alice"] = w.mallory.sign.public_b64();
  EXPECT_EQ(w.open(dto, w.dev1.cert).error(), sig_err("bad device certificate"));
  w.trusted.clear();
  EXPECT_EQ(w.open(dto, w.dev1.cert).error(), sig_err("unknown user alice"));
}

TEST(ChangeSeal, OpenOrderAndFaults) {
  World w;
  // The two empty strings are data and sig, which forge fills in. The count of 5 fits kBody, so
  // the counter check does not get in the way of the faults below.
  ChangeDto header{"doc-1", "0000000000000001", 1, 5, 3, "dev-1", "", "", {}, {}, {}};
  // The signature is checked before the length: a signed 20-byte value.
  auto short_one = w.forge(header, {}, w.dev1, Bytes(20, 7));
  EXPECT_EQ(w.open(short_one, w.dev1.cert).error(), auth("sealed data too short"));

  // A bad signature is reported before a missing key.
  auto unkeyed = header;
  unkeyed.kv = 9;
  // forge does not look at kv: it seals with the version 3 key and signs a header that says 9. The
  // signature holds, and the opener then finds no key for that version.
  auto signed_unkeyed = w.forge(unkeyed, deflate(as_bytes(kBody)), w.dev1);
  auto tampered = signed_unkeyed;
  tampered.sig = b64_std(Bytes(64, 0));
  EXPECT_EQ(w.open(tampered, w.dev1.cert).error(), sig_err("bad change signature"));
  EXPECT_EQ(w.open(signed_unkeyed, w.dev1.cert).error(),
            (CryptoError{CryptoErrorKind::KeyUnavailable, "no key for doc doc-1 v9"}));

  auto bad_b64 = header;
  // This record is not signed at all, yet the error is about encoding. The signature covers the
  // decoded bytes, so data has to decode before it can be checked.
  bad_b64.data = "***";
  EXPECT_EQ(w.open(bad_b64, w.dev1.cert).error(), auth("bad encoding"));

  // Genuinely sealed and signed, but an upper-case actor text.
  auto upper = header;
  // Signature and associated data both use the upper-case text, so they agree with the header.
  // Only the strict parsing of the actor refuses it.
  upper.actor = "000000000000000A";
  EXPECT_EQ(w.open(w.forge(upper, deflate(as_bytes(kBody)), w.dev1), w.dev1.cert).error(),
            auth("bad actor"));

  // Bodies that are not compressed, not UTF-8, not a change.
  EXPECT_EQ(w.open(w.forge(header, as_bytes(kBody), w.dev1), w.dev1.cert).error(),
            auth("bad compressed data"));
  // In UTF-8 the byte 0xe9 opens a three-byte sequence, and '}' cannot continue it. The body
  // inflates and is then refused before decode_fake sees it, which is why the message carries no
  // decoder text.
  Bytes latin1 = {'{', 0xe9, '}'};
  EXPECT_EQ(w.open(w.forge(header, deflate(latin1), w.dev1), w.dev1.cert).error(),
            auth("bad change body"));
  auto not_change = w.open(w.forge(header, deflate(as_bytes("[1,")), w.dev1), w.dev1.cert);
  ASSERT_FALSE(not_change);
  // Only the prefix is compared, because the rest is the JSON parser's own message passed on by
  // decode_fake.
  EXPECT_TRUE(not_change.error().message.starts_with("bad change body: ")) << not_change.error();
}

TEST(ChangeSeal, CounterSpanMustMatchTheHeader) {
  World w;
  // Five characters in six bytes: five counters.
  auto six = *seal_change(w.dev1, w.keys(), "doc-1", {1, 1, 6, kBody}, 3);
  // Sealing accepted the wrong count; the comparison is made on opening, once the body has been
  // decoded.
  EXPECT_EQ(w.open(six, w.dev1.cert).error(), auth("change uses 5 counters, header says 6"));
  // An empty run still takes one counter.
  auto empty_run = *seal_change(w.dev1, w.keys(), "doc-1", {1, 1, 1, R"({"ops":[{"ins":""}]})"}, 3);
  EXPECT_TRUE(w.open(empty_run, w.dev1.cert));
}

TEST(ChangeSeal, InflateBoundOfAChange) {
  World w;
  ChangeDto header{"doc-1", "0000000000000001", 1, 1, 3, "dev-1", "", "", {}, {}, {}};
  // One byte over the limit. Spaces deflate to very little, so the sealed record is small and the
  // bound has to act on the inflated size.
  Bytes big(kChangeInflateCap + 1, ' ');
  auto r = w.open(w.forge(header, deflate(big), w.dev1), w.dev1.cert);
  EXPECT_EQ(r.error(), auth("inflated object too large"));
}

TEST(SnapshotSeal, BodiesMayPassTheBoundOfAChange) {
  World w;
  // The size that a change may not have. Spaces alone are not JSON either, so this also shows that
  // open_snapshot returns the text without parsing it.
  std::string body(kChangeInflateCap + 1, ' ');
  auto dto = *seal_snapshot(w.dev1, w.keys(), "doc-1", body, "compact", 1, 3);
  auto text = open_snapshot(w.signer(), w.keys(), dto, w.dev1.cert);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), body.size());
}

TEST(ChangeSeal, SealWithoutKey) {
  World w;
  // World has no version 7, so sealing reports the missing key with the same wording as opening
  // does.
  auto r = seal_change(w.dev1, w.keys(), "doc-1", {1, 1, 1, "{}"}, 7);
  EXPECT_EQ(r.error(), (CryptoError{CryptoErrorKind::KeyUnavailable, "no key for doc doc-1 v7"}));
}

// A stand-in state: {"doc": id, ...}.
struct FakeState {
  std::string doc;
};
Result<FakeState> decode_state(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  auto doc = (*v)["doc"].as_string();
  if (!doc) return err("no doc");
  // The name is copied into the state because the parsed value is destroyed on return.
  return FakeState{std::string(*doc)};
}

TEST(SnapshotSeal, StateSnapshots) {
  World w;
  std::string state = R"({"doc":"doc-1","root":{}})";
  // The first id is the document to seal for and the second the one the state belongs to. They
  // must be equal, as the refusal of "doc-2" at the end of this test shows.
  auto dto = seal_snapshot_state(w.dev1, w.keys(), "doc-1", "doc-1", state, "compact", 40, 3);
  ASSERT_TRUE(dto) << dto.error();
  EXPECT_EQ(dto->covers_seq, 40);
  EXPECT_EQ(dto->kind, "compact");
  EXPECT_FALSE(dto->id || dto->at);
  auto check = [&](const SnapshotDto& d) {
    return check_snapshot_as<FakeState>(w.signer(), w.keys(), d, w.dev1.cert, decode_state,
                                        [](const FakeState& s) { return s.doc; });
  };
  auto opened = check(*dto);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->doc, "doc-1");
  EXPECT_EQ(*open_snapshot(w.signer(), w.keys(), *dto, w.dev1.cert), state);

  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto edit : {+[](SnapshotDto& d) { d.covers_seq = 41; },
                    +[](SnapshotDto& d) { d.kind = "checkpoint"; }}) {
    SnapshotDto edited = *dto;
    edit(edited);
    EXPECT_EQ(check(edited).error(), sig_err("bad snapshot signature"));
  }

  // Sealed and signed, but the body names another document.
  auto other = *seal_snapshot(w.dev1, w.keys(), "doc-1", R"({"doc":"doc-9"})", "compact", 1, 3);
  EXPECT_EQ(check(other).error(), auth("snapshot of another doc"));
  auto garbage = *seal_snapshot(w.dev1, w.keys(), "doc-1", "{", "compact", 1, 3);
  EXPECT_TRUE(check(garbage).error().message.starts_with("bad snapshot body: "));
  auto latin1 = *seal_snapshot(w.dev1, w.keys(), "doc-1", "caf\xe9", "compact", 1, 3);
  EXPECT_EQ(check(latin1).error(), auth("utf8"));

  // Both refusals happen on the sealing side: a state may not be sealed as "legacy", and its own
  // id must match the document.
  EXPECT_EQ(seal_snapshot_state(w.dev1, w.keys(), "doc-1", "doc-1", state, "legacy", 1, 3).error(),
            (CryptoError{CryptoErrorKind::Invalid, "bad snapshot"}));
  EXPECT_EQ(seal_snapshot_state(w.dev1, w.keys(), "doc-1", "doc-2", state, "compact", 1, 3).error(),
            (CryptoError{CryptoErrorKind::Invalid, "bad snapshot"}));
}

TEST(SnapshotSeal, LegacySnapshots) {
  World w;
  LegacySnapshotBody body{"Notas", "# Notas\n", 1700000000000, "dev-0"};
  auto dto = *seal_snapshot(w.dev1, w.keys(), "doc-1", legacy_snapshot_json(body), "legacy", 5, 3);
  auto opened = check_legacy_snapshot(w.signer(), w.keys(), dto, w.dev1.cert);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, body);

  // A legacy snapshot is refused as a state before anything else, even with
  // a bad signature.
  SnapshotDto unsigned_legacy = dto;
  unsigned_legacy.sig = "";
  auto as_state = check_snapshot_as<FakeState>(w.signer(), w.keys(), unsigned_legacy, w.dev1.cert,
                                               decode_state,
                                               [](const FakeState& s) { return s.doc; });
  EXPECT_EQ(as_state.error(), auth("legacy snapshot is not a CRDT state"));

  // The reverse of the case above: a snapshot of another kind is refused by the legacy reader,
  // whatever its body holds.
  auto compact = *seal_snapshot(w.dev1, w.keys(), "doc-1", "{}", "compact", 5, 3);
  EXPECT_EQ(check_legacy_snapshot(w.signer(), w.keys(), compact, w.dev1.cert).error(),
            auth("not a legacy snapshot"));
  auto bad_body = *seal_snapshot(w.dev1, w.keys(), "doc-1", R"({"title":"x"})", "legacy", 5, 3);
  auto r = check_legacy_snapshot(w.signer(), w.keys(), bad_body, w.dev1.cert);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("bad legacy snapshot body: ")) << r.error();
}

}  // namespace change_seal_test
}  // namespace plumwick::crypto
