// Document records: the server's entry for one document of a space, the
// document list, the registration of new documents with its answer, the
// move of a document to another space, and the report of the attachment
// blobs each document uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/codec.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/shares.h"

namespace plumwick::proto {

struct DocInfo {
  std::string id;
  std::string kind;
  std::int64_t key_version = 0;
  std::vector<KeyRecord> wrapped_keys;
  bool deleted = false;
  std::int64_t seq = 0;
  std::optional<std::string> created_by;
  std::optional<std::string> share_role;
  std::optional<std::vector<ShareKeyDto>> share_keys;
  std::optional<std::vector<DocShareDto>> shares;
  bool operator==(const DocInfo&) const = default;
};

// GET /v2/spaces/{space}/docs?since=N.
struct DocsResponse {
  std::vector<DocInfo> docs;
  std::int64_t latest_seq = 0;
  bool operator==(const DocsResponse&) const = default;
};

struct NewDocDto {
  std::string id;
  std::string kind;
  KeyRecord key_record;
};

// POST /v2/spaces/{space}/docs.
struct CreateDocsRequest {
  std::vector<NewDocDto> docs;
};

struct CreateDocsResponse {
  std::vector<std::string> created;
  std::vector<std::string> existing;
  std::int64_t latest_seq = 0;
  bool operator==(const CreateDocsResponse&) const = default;
};

// POST /v2/spaces/{space}/docs/{doc}/move: every key version sealed again
// for the destination, the last in `key_record`, the others before it in
// `previous` (left out when there are none).
struct DocMoveRequest {
  std::string to_space;
  KeyRecord key_record;
  std::optional<std::vector<KeyRecord>> previous;

  // Takes the key records oldest first; `records` must not be empty.
  static DocMoveRequest of(std::string to_space, std::vector<KeyRecord> records);
};

struct BlobRefDto {
  std::string doc;
  std::vector<std::string> blobs;
};

// PUT /v2/spaces/{space}/blob-refs, one entry per document in ascending id order.
struct BlobRefsRequest {
  std::vector<BlobRefDto> refs;
};

template <>
struct Members<DocInfo> {
  static constexpr std::string_view name = "DocInfo";
  static auto members() {
    using R = DocInfo;
    return std::tuple{req("id", &R::id),
                      req("kind", &R::kind),
                      req("keyVersion", &R::key_version),
                      def("wrappedKeys", &R::wrapped_keys),
                      def("deleted", &R::deleted),
                      def("seq", &R::seq),
                      opt("createdBy", &R::created_by),
                      opt("shareRole", &R::share_role),
                      opt("shareKeys", &R::share_keys),
                      opt("shares", &R::shares)};
  }
};

template <>
struct Members<DocsResponse> {
  static constexpr std::string_view name = "DocsResponse";
  static auto members() { return std::tuple{req("docs", &DocsResponse::docs), req("latestSeq", &DocsResponse::latest_seq)}; }
};

template <>
struct Members<NewDocDto> {
  static constexpr std::string_view name = "NewDocDto";
  static auto members() {
    return std::tuple{req("id", &NewDocDto::id), req("kind", &NewDocDto::kind),
                      req("keyRecord", &NewDocDto::key_record)};
  }
};

template <>
struct Members<CreateDocsRequest> {
  static constexpr std::string_view name = "CreateDocsRequest";
  static auto members() { return std::tuple{req("docs", &CreateDocsRequest::docs)}; }
};

template <>
struct Members<CreateDocsResponse> {
  static constexpr std::string_view name = "CreateDocsResponse";
  static auto members() {
    using R = CreateDocsResponse;
    return std::tuple{req("created", &R::created), def("existing", &R::existing), def("latestSeq", &R::latest_seq)};
  }
};

template <>
struct Members<DocMoveRequest> {
  static constexpr std::string_view name = "DocMoveRequest";
  static auto members() {
    using R = DocMoveRequest;
    return std::tuple{req("toSpace", &R::to_space), req("keyRecord", &R::key_record), opt("previous", &R::previous)};
  }
};

template <>
struct Members<BlobRefDto> {
  static constexpr std::string_view name = "BlobRefDto";
  static auto members() { return std::tuple{req("doc", &BlobRefDto::doc), req("blobs", &BlobRefDto::blobs)}; }
};

template <>
struct Members<BlobRefsRequest> {
  static constexpr std::string_view name = "BlobRefsRequest";
  static auto members() { return std::tuple{req("refs", &BlobRefsRequest::refs)}; }
};

PW_PROTO_EXTERN(DocInfo);
PW_PROTO_EXTERN(DocsResponse);
PW_PROTO_EXTERN(NewDocDto);
PW_PROTO_EXTERN(CreateDocsRequest);
PW_PROTO_EXTERN(CreateDocsResponse);
PW_PROTO_EXTERN(DocMoveRequest);
PW_PROTO_EXTERN(BlobRefDto);
PW_PROTO_EXTERN(BlobRefsRequest);

}  // namespace plumwick::proto
