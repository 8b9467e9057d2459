/*
 * Answers what the suite's applications are and which actions they take, from constant tables
 * built into the program. Lookups scan a table from the front and hand out pointers or spans into
 * it, which stay valid while the program runs; a miss gives null or an empty optional. Three
 * orders live here side by side: kApps fixes a row's index, kActions lists the actions with their
 * kind, and kRanked alone decides the display rank.
 */
#include "link/suite_apps.h"

#include <algorithm>
#include <array>

namespace plumwick::link {

namespace {

using namespace std::string_view_literals;

// The rows of kApps hold spans over these lists, not copies, so the lists need static storage.
// Every name used in them also has a row in kActions; a new action has to be added in both places.
constexpr std::array kMailActions{"mail.unread"sv, "mail.compose"sv, "app.open"sv};
constexpr std::array kCalendarActions{"calendar.import_ics"sv, "calendar.create"sv, "calendar.respond"sv,
                                      "calendar.agenda"sv, "app.open"sv};
constexpr std::array kNoteActions{"note.create"sv,      "note.pinned"sv,     "note.export"sv,
                                  "note.search"sv,      "note.sticky.list"sv, "note.sticky.put"sv,
                                  "note.sticky.delete"sv, "app.open"sv};
constexpr std::array kTalkActions{"talk.share"sv, "app.open"sv};
constexpr std::array kOpenOnly{"app.open"sv};
constexpr std::span<const std::string_view> kNone{};

constexpr std::optional<std::string_view> kAbsent = std::nullopt;

// Row order is part of the interface, because suite_app_index returns the position: "mail" is 0
// and "dock" is 8. The size is written out, so an extra row does not compile, but a removed one
// would leave an empty row at the end unless the 17 is lowered too.
const std::array<SuiteApp, 17> kApps{{
    {"mail", "Quorvex Correo", "azul", "mail", kMailActions, "com.quorvexsystems.mail", "quorvex-mail.desktop",
     "com.quorvexsystems.mail", "qvmail"},
    {"calendar", "Quorvex Agenda", "rojo", "calendar", kCalendarActions, "com.quorvexsystems.calendar",
     "quorvex-calendar.desktop", kAbsent, "qvcal"},
    {"note", "Plumwick", "jade", "note", kNoteActions, "com.quorvexsystems.note", "plumwick.desktop", kAbsent,
     "plumwick"},
    {"talk", "Quorvex Charla", "violeta", "talk", kTalkActions, "com.quorvexsystems.talk",
     "quorvex-talk.desktop", kAbsent, "qvtalk"},
    {"files", "Quorvex Archivos", "naranja", "files", kOpenOnly, "com.quorvexsystems.files",
     "quorvex-files.desktop", kAbsent, kAbsent},
    {"tasks", "Quorvex Tareas", "verde", "tasks", kOpenOnly, "com.quorvexsystems.tasks", "quorvex-tasks.desktop",
     kAbsent, "qvtasks"},
    {"contacts", "Quorvex Contactos", "ambar", "contacts", kOpenOnly, "com.quorvexsystems.contacts",
     "quorvex-contacts.desktop", kAbsent, "qvcontact"},
    {"photos", "Quorvex Fotos", "rosa", "photos", kOpenOnly, "com.quorvexsystems.photos",
     "quorvex-photos.desktop", kAbsent, kAbsent},
    {"dock", "Quorvex Dock", "gris", "dock", kNone, kAbsent, kAbsent, kAbsent, kAbsent},
    {"music", "Quorvex Música", "turquesa", "music", kNone, "com.quorvexsystems.music", "quorvex-music.desktop",
     kAbsent, kAbsent},
    {"vault", "Quorvex Llavero", "oro", "vault", kNone, "com.quorvexsystems.vault", kAbsent, kAbsent, kAbsent},
    {"reader", "Quorvex Lector", "marron", "reader", kNone, "com.quorvexsystems.reader", kAbsent, kAbsent,
     kAbsent},
    {"sheets", "Quorvex Hojas", "cian", "sheets", kNone, "com.quorvexsystems.sheets", kAbsent, kAbsent, kAbsent},
    {"scanner", "Quorvex Escáner", "lima", "scanner", kNone, "com.quorvexsystems.scanner", kAbsent, kAbsent,
     kAbsent},
    {"clock", "Quorvex Reloj", "plata", "clock", kNone, "com.quorvexsystems.clock", kAbsent, kAbsent, kAbsent},
    {"weather", "Quorvex Tiempo", "indigo", "weather", kNone, "com.quorvexsystems.weather", kAbsent, kAbsent,
     kAbsent},
    {"backup", "Quorvex Copias", "coral", "backup", kNone, "com.quorvexsystems.backup", kAbsent, kAbsent,
     kAbsent},
}};

// The owner of each action is its `app` id, which matches the one row of kApps that lists it.
// "app.open" is the exception: its "*" is no id, and which applications take it is told by their
// own lists.
constexpr std::array<SuiteAction, 15> kActions{{
    {"note.create", "note", ActionKind::handoff},
    {"note.pinned", "note", ActionKind::read},
    {"note.search", "note", ActionKind::read},
    {"note.export", "note", ActionKind::read},
    {"note.sticky.list", "note", ActionKind::read},
    {"note.sticky.put", "note", ActionKind::write},
    {"note.sticky.delete", "note", ActionKind::write},
    {"calendar.import_ics", "calendar", ActionKind::handoff},
    {"calendar.create", "calendar", ActionKind::handoff},
    {"calendar.respond", "calendar", ActionKind::write},
    {"calendar.agenda", "calendar", ActionKind::read},
    {"mail.unread", "mail", ActionKind::read},
    {"mail.compose", "mail", ActionKind::handoff},
    {"talk.share", "talk", ActionKind::handoff},
    {"app.open", "*", ActionKind::handoff},
}};

// The suite's display order: the first four rows, then the rows at
// positions 5, 6, 4, 7, 9, 11, 12 and 8.
constexpr std::array kRanked{"mail"sv,  "calendar"sv, "note"sv,  "talk"sv,   "tasks"sv,  "contacts"sv,
                             "files"sv, "photos"sv,   "music"sv, "reader"sv, "sheets"sv, "dock"sv};

}  // namespace

// "app.open" gets no special treatment: a row with an empty list, such as "dock", serves nothing
// at all.
bool SuiteApp::serves(std::string_view action) const {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

std::span<const SuiteApp> suite_apps() { return kApps; }

std::span<const SuiteAction> suite_actions() { return kActions; }

const SuiteApp* suite_app_find(std::string_view name) {
  // One pass tests both ids of a row before going on to the next, so "note" and
  // "com.quorvexsystems.note" both end at row 2. The optional is checked before it is read because
  // "dock" has no reverse-DNS id.
  for (const SuiteApp& app : kApps)
    if (app.id == name || (app.rdns && *app.rdns == name)) return &app;
  return nullptr;
}

const SuiteAction* suite_action(std::string_view name) {
  for (const SuiteAction& action : kActions)
    if (action.name == name) return &action;
  return nullptr;
}

std::optional<std::size_t> suite_app_index(std::string_view id) {
  for (std::size_t i = 0; i < kApps.size(); ++i)
    if (kApps[i].id == id) return i;
  return std::nullopt;
}

// Goes through suite_app_index, so both functions agree on what matches.
const SuiteApp* suite_app_by_id(std::string_view id) {
  auto i = suite_app_index(id);
  return i ? &kApps[*i] : nullptr;
}

int suite_app_from_name(const json::Value& entry) {
  const json::Value* app = entry.find("app");
  const std::string* id = app ? app->string_ptr() : nullptr;
  // A missing "app" and one that is not a string both arrive here as null and share the rank of
  // unknown ids.
  if (!id) return kUnrankedApp;
  auto at = std::find(kRanked.begin(), kRanked.end(), *id);
  // The distance from the start is the rank, 0 to 11. "files" gets 6 although its row in kApps is
  // 4, and "vault", which has a row but no place in kRanked, gets 99.
  return at == kRanked.end() ? kUnrankedApp : static_cast<int>(at - kRanked.begin());
}

}  // namespace plumwick::link
