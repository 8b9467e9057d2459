/*
 * Turns a language code into a labelled three-entry menu and connects clicks to the application's
 * actions. install_tray wraps build_tray, which hands the host a setup and two handlers sharing
 * one TrayActions; the host later calls these handlers with an entry id or an icon event.
 * session_tray picks the host, falling back to one that refuses to build, so callers need no
 * separate path for a session without a tray.
 */
#include "desktop/tray/tray.h"

#include <array>
#include <exception>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/tray/indicator.h"

namespace plumwick::desktop::tray {
namespace {

constexpr std::string_view kTrayLog = "plumwick_desktop_lib::tray_guard";

struct Row {
  std::string_view code;
  Labels labels;
};
constexpr Labels kEnglish{"Open Plumwick", "New page", "Quit"};
// Codes are two lower-case letters, as labels_for compares nothing else. The array size must grow
// with a new row. "no" repeats the labels of "nb", and "in" those of "id", because both codes of
// each language occur.
constexpr std::array<Row, 20> kRows{{
    {"es", {"Abrir Plumwick", "Página nueva", "Salir"}},
    {"fr", {"Ouvrir Plumwick", "Nouvelle page", "Quitter"}},
    {"de", {"Plumwick öffnen", "Neue Seite", "Beenden"}},
    {"it", {"Apri Plumwick", "Nuova pagina", "Esci"}},
    {"pt", {"Abrir o Plumwick", "Nova página", "Sair"}},
    {"da", {"Åbn Plumwick", "Ny side", "Afslut"}},
    {"nb", {"Åpne Plumwick", "Ny side", "Avslutt"}},
    {"no", {"Åpne Plumwick", "Ny side", "Avslutt"}},
    {"sv", {"Öppna Plumwick", "Ny sida", "Avsluta"}},
    {"pl", {"Otwórz Plumwick", "Nowa strona", "Zakończ"}},
    {"ro", {"Deschide Plumwick", "Pagină nouă", "Ieșire"}},
    {"ru", {"Открыть Plumwick", "Новая страница", "Выход"}},
    {"tr", {"Plumwick'u aç", "Yeni sayfa", "Çıkış"}},
    {"hi", {"Plumwick खोलें", "नया पेज", "बाहर निकलें"}},
    {"ja", {"Plumwick を開く", "新規ページ", "終了"}},
    {"ko", {"Plumwick 열기", "새 페이지", "끝내기"}},
    {"vi", {"Mở Plumwick", "Trang mới", "Thoát"}},
    {"id", {"Buka Plumwick", "Halaman baru", "Keluar"}},
    {"in", {"Buka Plumwick", "Halaman baru", "Keluar"}},
    {"zh", {"打开 Plumwick", "新页面", "退出"}},
}};

class NoTray final : public TrayHost {
 public:
  Result<void> build(const TraySetup&, TrayHandlers) override {
    return err("esta sesión no ofrece bandeja del sistema");
  }
  bool exists(std::string_view) const override { return false; }
};

// Asks for the window at click time, so a window closed after the tray was built is noticed. The
// callbacks are tested first because calling an empty std::function throws.
void show_if_window(const TrayActions& a) {
  if (a.main_window_exists && a.main_window_exists() && a.show_main_window) a.show_main_window();
}

}  // namespace

Labels labels_for(std::string_view code) {
  // Without a separator the whole code is kept: "pt-BR" gives "pt", "de" stays "de". The views
  // returned below point at string literals and so stay valid after the call.
  const std::string_view primary = code.substr(0, code.find_first_of("_-"));
  if (primary.size() != 2) return kEnglish;
  for (const Row& r : kRows) {
    if (r.code == primary) return r.labels;
  }
  return kEnglish;
}

std::string language_code(const std::optional<std::string>& setting, const std::optional<std::string>& lang_env) {
  // Returns the chosen text uncut, such as "es_ES.UTF-8"; labels_for does the cutting. An unknown
  // setting still wins over LANG.
  if (setting && !setting->empty()) return *setting;
  if (lang_env) return *lang_env;
  return "en";
}

TraySetup tray_setup(std::string_view code) {
  const Labels l = labels_for(code);
  return TraySetup{"plumwick",
                  "Plumwick",
                  false,
                  {{"open", std::string(l.open)}, {"new", std::string(l.new_page)}, {"quit", std::string(l.quit)}}};
}

void on_tray_menu(const TrayActions& a, std::string_view id) {
  if (id == "open") {
    show_if_window(a);
  } else if (id == "new") {
    // The window comes up before the event goes out, and the event is sent even when there is no
    // window to show.
    show_if_window(a);
    if (a.emit) a.emit("external", json::Object{{"action", "newPage"}});
  } else if (id == "quit") {
    if (a.shutdown) a.shutdown();
  }
}

void on_tray_icon(const TrayActions& a, IconEvent event) {
  if (event == IconEvent::left_up) show_if_window(a);
}

Result<void> build_tray(TrayHost& host, std::string_view code, TrayActions actions) {
  // Both handlers own the same actions through the shared pointer, which keeps them alive after
  // this function returns for as long as the host holds either handler.
  auto shared = std::make_shared<TrayActions>(std::move(actions));
  TrayHandlers handlers{[shared](std::string_view id) { on_tray_menu(*shared, id); },
                        [shared](IconEvent e) { on_tray_icon(*shared, e); }};
  return host.build(tray_setup(code), std::move(handlers));
}

bool install_tray(TrayHost& host, std::string_view code, TrayActions actions) {
  try {
    auto built = build_tray(host, code, std::move(actions));
    if (built) return true;
    // An error returned by the host is logged without the "pánico atrapado" mark; the catch
    // branches below add it for anything thrown. The try block covers building only, not the
    // handlers the host calls later.
    PW_LOG_WARN(kTrayLog, "sin icono en la bandeja: {}", built.error().message);
  } catch (const Panic& p) {
    PW_LOG_WARN(kTrayLog, "sin icono en la bandeja (pánico atrapado): {}", p.message());
  } catch (const std::exception& e) {
    PW_LOG_WARN(kTrayLog, "sin icono en la bandeja (pánico atrapado): {}", e.what());
  } catch (...) {
    PW_LOG_WARN(kTrayLog, "sin icono en la bandeja (pánico atrapado): {}", "?");
  }
  return false;
}

std::unique_ptr<TrayHost> session_tray(bool window_loop) {
  if (auto indicator = indicator_tray(window_loop)) return indicator;
  return std::make_unique<NoTray>();
}

Result<void> RecordingTray::build(const TraySetup& setup, TrayHandlers h) {
  // The qualified name is needed because the member panic hides the function. Both failure
  // switches come before anything is recorded, so a failed first build leaves exists() false.
  if (panic) plumwick::panic("la bandeja falló");
  if (fail) return err(*fail);
  built = setup;
  handlers = std::move(h);
  return {};
}

bool RecordingTray::exists(std::string_view id) const { return built && built->id == id; }

}  // namespace plumwick::desktop::tray
