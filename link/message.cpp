#include "link/message.h"

#include <array>

namespace plumwick::link {

namespace {

struct KindRow {
  std::string_view code;
  std::string_view prefix;  // the display text's fixed part
};

constexpr std::array<KindRow, 13> kKinds{{
    {"too_big", "mensaje demasiado grande ("},
    {"bad_json", "JSON no válido: "},
    {"unsupported_version", "versión del contrato no soportada: "},
    {"bad_id", "id no válido"},
    {"unknown_app", "app desconocida: "},
    {"unknown_action", "acción desconocida: "},
    {"not_served", "la app no atiende "},
    {"bad_payload", "payload no válido: "},
    {"denied", "denegado: "},
    {"not_installed", "no instalada: "},
    {"disabled", "apagado en la app"},
    {"transport", "transporte: "},
    {"io", "E/S: "},
}};

const KindRow& row(LinkError::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view LinkError::code() const { return row(kind_).code; }

std::string LinkError::fmt() const {
  std::string out(row(kind_).prefix);
  switch (kind_) {
    case Kind::too_big: out += std::to_string(number_) + " bytes)"; break;
    case Kind::unsupported_version: out += std::to_string(number_); break;
    case Kind::bad_id:
    case Kind::disabled: break;
    default: out += text_; break;
  }
  return out;
}

Error LinkError::to_error() const { return Error(std::string(code()) + ": " + fmt()); }

LinkError err_no_account() { return LinkError::io("sin cuenta"); }

}  // namespace plumwick::link
