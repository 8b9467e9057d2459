// New identifiers for the attachments of a copied page tree, with every
// reference inside each page (blocks, icon, cover) following its own page's
// attachments.
#pragma once

#include "engine/repo/page_types.h"

namespace plumwick::repo {

// Every attachment of the page and of its sub-pages gets a fresh random
// UUID. A block's "att" string, the icon and the cover that name an
// attachment of the same page take its new id; other values stay as they
// are (a page refers only to its own attachments).
void reidentify_attachments(PageRecord& page);

}  // namespace plumwick::repo
