/*
 * Pins the JSON that the builders produce and the way the embed readers take values apart. One
 * test walks a table of built objects and compares the serialized text of each with a literal, so
 * key order, omitted keys and number form all count. The other passes builder output and hand-made
 * values to the readers, wrong types included.
 */
#include "crdt/page/typed_values.h"

#include <cmath>

#include <gtest/gtest.h>

namespace plumwick::path {
namespace typed_values_test {

std::string text(const json::Object& o) { return json::to_text(json::Value(o)); }

TEST(TypedValues, BuildersFixKeysAndOrder) {
  struct Case {
    json::Object built;
    const char* text;
  };
  // Each meta copies the one before and sets more fields, so a row's expected text shows what
  // those fields add. The order of assignment has no effect: blob is set after chunks, yet its key
  // comes before "chunks".
  AttachmentMeta plain;
  plain.name = "a.png";
  plain.mime = "image/png";
  plain.size = 10;
  plain.sha256 = "ab";
  AttachmentMeta chunked = plain;
  chunked.chunks = 2;
  AttachmentMeta blob_chunked = chunked;
  blob_chunked.blob = "B";
  AttachmentMeta full = blob_chunked;
  full.key = "K";
  full.w = 640;
  full.h = 480;
  full.created = 1700000000000;
  full.store = "drive";
  full.drive_file_id = "F";
  const Case cases[] = {
      {icon_to_json(Icon::emoji("🌱")), R"({"emoji":"🌱"})"},
      {icon_to_json(Icon::attachment("att1")), R"({"att":"att1"})"},
      {cover_to_json(Cover::preset("sunset")), R"({"preset":"sunset"})"},
      {cover_to_json(Cover::attachment("c1", 0.5)), R"({"att":"c1","y":0.5})"},
      {cover_to_json(Cover::attachment("c1", 1)), R"({"att":"c1","y":1.0})"},
      {cover_to_json(Cover::attachment("c1", std::nan(""))), R"({"att":"c1","y":null})"},
      {cover_to_json(Cover::attachment("c1", INFINITY)), R"({"att":"c1","y":null})"},
      {reminder_to_json({.at = 5, .done = false}), R"({"at":5})"},
      {reminder_to_json({.at = 5, .done = true}), R"({"at":5,"done":true})"},
      {at_by_to_json({.at = -3, .by = std::nullopt}), R"({"at":-3})"},
      {at_by_to_json({.at = 7, .by = ""}), R"({"at":7,"by":""})"},
      {target_to_json({ParentKind::space, "s"}), R"({"t":"space","id":"s"})"},
      {target_to_json({ParentKind::page, "p"}), R"({"t":"page","id":"p"})"},
      {target_to_json({ParentKind::db, "d"}), R"({"t":"db","id":"d"})"},
      {pos_to_json({std::nullopt, "a0"}), R"({"p":null,"k":"a0"})"},
      {pos_to_json({"blk", "a0V"}), R"({"p":"blk","k":"a0V"})"},
      {attachment_meta(plain), R"({"name":"a.png","mime":"image/png","size":10,"sha256":"ab"})"},
      {attachment_meta(chunked), R"({"name":"a.png","mime":"image/png","size":10,"sha256":"ab","chunks":2})"},
      {attachment_meta(blob_chunked),
       R"({"name":"a.png","mime":"image/png","size":10,"sha256":"ab","blob":"B","chunks":2})"},
      {attachment_meta(full),
       R"({"name":"a.png","mime":"image/png","size":10,"sha256":"ab","blob":"B","chunks":2,"key":"K","w":640,)"
       R"("h":480,"created":1700000000000,"store":"drive","driveFileId":"F"})"},
      {page_mention_to_json("p1"), R"({"m":"page","id":"p1"})"},
      {user_mention_to_json("u1"), R"({"m":"user","id":"u1"})"},
      {equation_to_json("x^2"), R"({"m":"eq","tex":"x^2"})"},
      {date_mention_to_json("2024-01-02", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       R"({"m":"date","start":"2024-01-02","end":null,"time":null,"tz":null,"remind":null})"},
      {date_mention_to_json("2024-01-02", "2024-01-03", "10:00", "Europe/Madrid", -15),
       R"({"m":"date","start":"2024-01-02","end":"2024-01-03","time":"10:00","tz":"Europe/Madrid","remind":-15})"},
  };
  // The left side is a std::string, so this compares characters and not the address held in
  // c.text.
  for (const Case& c : cases) EXPECT_EQ(text(c.built), c.text);
}

// A kind that is missing, not a string or asked of a non-object reads as "", while an id of the
// wrong type reads as nullopt.
TEST(TypedValues, EmbedReaders) {
  EXPECT_EQ(embed_kind(page_mention_to_json("p")), "page");
  EXPECT_EQ(embed_id(page_mention_to_json("p")), "p");
  // Both keys are present with numbers as values, so this covers a wrong type and not an absent
  // key.
  const json::Value odd(json::Object{{"m", 3}, {"id", 7}});
  EXPECT_EQ(embed_kind(odd), "");
  EXPECT_EQ(embed_id(odd), std::nullopt);
  EXPECT_EQ(embed_kind(json::Value(json::Object{})), "");
  EXPECT_EQ(embed_kind(json::Value("page")), "");
  EXPECT_EQ(embed_id(json::Value(json::Object{{"m", "att"}, {"id", "a1"}})), "a1");
}

}  // namespace typed_values_test
}  // namespace plumwick::path
