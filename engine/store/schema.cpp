#include "engine/store/workspace_db.h"

namespace plumwick::store {

// Schema 4: the same layout as database 4 of the previous generation of the
// application. DO NOT EDIT this script: every later change is a numbered
// migration (workspace_db.cpp), so files made by either generation keep
// reading the same way.
const std::string_view kSchema4 = R"sql(-- Workspace schema 4 (same layout as the previous generation's database 4).
-- Frozen: do not edit. Later changes are numbered migrations.

CREATE TABLE doc_share (
  doc_id   TEXT NOT NULL,
  user_id  TEXT NOT NULL,
  role     TEXT NOT NULL,
  added_by TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (doc_id, user_id)
);

CREATE TABLE shared_doc (
  doc_id   TEXT PRIMARY KEY NOT NULL,
  space_id TEXT NOT NULL,
  role     TEXT NOT NULL,
  added_by TEXT,
  added_at INTEGER
);

CREATE TABLE team_invite (
  id         TEXT PRIMARY KEY NOT NULL,
  space_id   TEXT NOT NULL,
  page_id    TEXT,
  role       TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  max_uses   INTEGER NOT NULL,
  uses       INTEGER NOT NULL DEFAULT 0,
  revoked_at INTEGER,
  label      TEXT
);

CREATE TABLE account (
  id        TEXT PRIMARY KEY NOT NULL,
  user_id   TEXT NOT NULL,
  servers   TEXT NOT NULL,
  cert      TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor     TEXT NOT NULL,
  state     TEXT NOT NULL
);

CREATE TABLE key_store (
  kind   TEXT NOT NULL,
  ref    TEXT NOT NULL,
  ver    INTEGER NOT NULL,
  sealed BLOB NOT NULL,
  PRIMARY KEY (kind, ref, ver)
);

CREATE TABLE space (
  id         TEXT PRIMARY KEY NOT NULL,
  kind       TEXT NOT NULL,
  role       TEXT NOT NULL,
  epoch      INTEGER NOT NULL,
  pulled_seq INTEGER NOT NULL DEFAULT 0,
  roster_n   INTEGER NOT NULL DEFAULT 0,
  docs_seq   INTEGER NOT NULL DEFAULT 0,
  name       TEXT,
  icon       TEXT
);

CREATE TABLE doc (
  id                 TEXT PRIMARY KEY NOT NULL,
  space_id           TEXT NOT NULL,
  kind               TEXT NOT NULL,
  key_ver            INTEGER NOT NULL,
  state              BLOB,
  vv                 TEXT NOT NULL DEFAULT '{}',
  lamport            INTEGER NOT NULL DEFAULT 0,
  next_ctr           INTEGER NOT NULL DEFAULT 1,
  applied_seq        INTEGER NOT NULL DEFAULT 0,
  snap_seq           INTEGER NOT NULL DEFAULT 0,
  since_snap         INTEGER NOT NULL DEFAULT 0,
  last_checkpoint_at INTEGER,
  deleted            INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE outbox (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  space_id   TEXT NOT NULL,
  doc_id     TEXT NOT NULL,
  ctr        INTEGER NOT NULL,
  n          INTEGER NOT NULL,
  kv         INTEGER NOT NULL,
  data       BLOB NOT NULL,
  sig        BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  attempts   INTEGER NOT NULL DEFAULT 0,
  rejected   TEXT
);

CREATE TABLE page (
  id            TEXT PRIMARY KEY NOT NULL,
  space_id      TEXT NOT NULL,
  parent_kind   TEXT NOT NULL,
  parent_id     TEXT NOT NULL,
  parent_stamp  TEXT NOT NULL,
  sort_key      TEXT NOT NULL,
  title         TEXT NOT NULL,
  icon          TEXT,
  cover         TEXT,
  trashed_at    INTEGER,
  created_at    INTEGER NOT NULL,
  created_by    TEXT,
  updated_at    INTEGER NOT NULL,
  updated_by    TEXT,
  is_db         INTEGER NOT NULL DEFAULT 0,
  db_id         TEXT,
  is_template   INTEGER NOT NULL DEFAULT 0,
  reminder_at   INTEGER,
  reminder_done INTEGER NOT NULL DEFAULT 0,
  snippet       TEXT NOT NULL DEFAULT '',
  has_open_task INTEGER NOT NULL DEFAULT 0,
  has_done_task INTEGER NOT NULL DEFAULT 0,
  has_image     INTEGER NOT NULL DEFAULT 0,
  thumb_att     TEXT
);

CREATE TABLE page_link (
  src      TEXT NOT NULL,
  block_id TEXT NOT NULL,
  dst      TEXT NOT NULL,
  kind     TEXT NOT NULL,
  PRIMARY KEY (src, block_id, dst, kind)
);

CREATE TABLE page_tag (
  page_id TEXT NOT NULL,
  tag_id  TEXT NOT NULL,
  PRIMARY KEY (page_id, tag_id)
);

CREATE TABLE tag (
  id        TEXT PRIMARY KEY NOT NULL,
  space_id  TEXT NOT NULL,
  name      TEXT NOT NULL,
  parent_id TEXT
);

CREATE TABLE favorite (
  page_id  TEXT PRIMARY KEY NOT NULL,
  sort_key TEXT NOT NULL
);

CREATE TABLE attachment (
  id       TEXT NOT NULL,
  page_id  TEXT NOT NULL,
  blob_id  TEXT,
  blob_key TEXT,
  chunks   INTEGER,
  name     TEXT NOT NULL,
  mime     TEXT NOT NULL,
  size     INTEGER NOT NULL,
  sha256   TEXT NOT NULL,
  width    INTEGER,
  height   INTEGER,
  -- Where the blob lives: NULL for the sync server, 'drive' for Google Drive,
  -- in which case drive_id holds the file's id there.
  store    TEXT,
  drive_id TEXT,
  PRIMARY KEY (page_id, id)
);

CREATE TABLE checkpoint (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_id     TEXT NOT NULL,
  kind       TEXT NOT NULL,
  server_id  INTEGER,
  covers_seq INTEGER,
  at         INTEGER NOT NULL,
  authors    TEXT,
  body       BLOB
);

CREATE TABLE member (
  space_id  TEXT NOT NULL,
  user_id   TEXT NOT NULL,
  role      TEXT NOT NULL,
  name      TEXT,
  color     TEXT,
  sign_pub  TEXT NOT NULL,
  verified  INTEGER NOT NULL DEFAULT 0,
  -- joined_at, added_by and invite_id record the roster entry through which
  -- the member joined. Trust in a member's keys (first use, verified,
  -- changed) is kept per account in kv entries under "sync2.tofu", not per
  -- space; verified is not used.
  joined_at INTEGER NOT NULL DEFAULT 0,
  added_by  TEXT,
  invite_id TEXT,
  PRIMARY KEY (space_id, user_id)
);

CREATE TABLE db_value (
  db_id    TEXT NOT NULL,
  row_id   TEXT NOT NULL,
  prop_id  TEXT NOT NULL,
  ord      INTEGER NOT NULL DEFAULT 0,
  text_v   TEXT,
  num_v    REAL,
  date_v   INTEGER,
  date_end INTEGER,
  sort_v   TEXT,
  PRIMARY KEY (row_id, prop_id, ord)
);

CREATE TABLE db_prop (
  db_id    TEXT NOT NULL,
  prop_id  TEXT NOT NULL,
  name     TEXT NOT NULL,
  type     TEXT NOT NULL,
  sort_key TEXT NOT NULL,
  cfg      TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (db_id, prop_id)
);

CREATE TABLE legacy_base (
  page_id  TEXT PRIMARY KEY NOT NULL,
  title    TEXT NOT NULL,
  markdown TEXT NOT NULL
);

CREATE TABLE kv (
  key   TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);

CREATE INDEX doc_share_user ON doc_share(user_id);
CREATE INDEX team_invite_space ON team_invite(space_id);
CREATE INDEX page_tree ON page(space_id, parent_id, sort_key);
CREATE INDEX page_updated ON page(updated_at);
CREATE INDEX page_link_dst ON page_link(dst);
CREATE INDEX db_value_q ON db_value(db_id, prop_id, num_v, date_v, text_v);
CREATE INDEX db_value_item ON db_value(prop_id, text_v);
CREATE INDEX page_db ON page(db_id, sort_key);

CREATE VIRTUAL TABLE page_fts USING fts4(page_id, content, tokenize=simple, notindexed=page_id);
)sql";

}  // namespace plumwick::store
