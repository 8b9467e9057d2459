/*
 * Splits a document's key records into the body of a move and instantiates the codec of the docs.h
 * records.
 */
#include "engine/proto/docs.h"

namespace plumwick::proto {

DocMoveRequest DocMoveRequest::of(std::string to_space, std::vector<KeyRecord> records) {
  DocMoveRequest r;
  r.to_space = std::move(to_space);
  if (records.empty()) return r;
  // Records v1, v2, v3 give `key_record` v3 and `previous` [v1, v2]; v1 alone leaves `previous`
  // unset.
  r.key_record = std::move(records.back());
  records.pop_back();
  if (!records.empty()) r.previous = std::move(records);
  return r;
}


PW_PROTO_INSTANTIATE(DocInfo);
PW_PROTO_INSTANTIATE(DocsResponse);
PW_PROTO_INSTANTIATE(NewDocDto);
PW_PROTO_INSTANTIATE(CreateDocsRequest);
PW_PROTO_INSTANTIATE(CreateDocsResponse);
PW_PROTO_INSTANTIATE(DocMoveRequest);
PW_PROTO_INSTANTIATE(BlobRefDto);
PW_PROTO_INSTANTIATE(BlobRefsRequest);

}  // namespace plumwick::proto
