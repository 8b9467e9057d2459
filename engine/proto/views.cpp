// The codec of the records of views.h, compiled once.
#include "engine/proto/views.h"

namespace plumwick::proto {

PW_PROTO_INSTANTIATE_WRITER(InviteLinkView);
PW_PROTO_INSTANTIATE_WRITER(InviteCodeView);
PW_PROTO_INSTANTIATE_WRITER(InviteScreen);
PW_PROTO_INSTANTIATE_WRITER(InvitePreview);
PW_PROTO_INSTANTIATE_WRITER(AccessRequestView);
PW_PROTO_INSTANTIATE_WRITER(PersonLookupView);

}  // namespace plumwick::proto
