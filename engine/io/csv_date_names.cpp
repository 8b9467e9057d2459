// Dates written with month and weekday names in eleven languages.
#include <array>

#include <date/date.h>

#include "engine/io/csv_values.h"
#include "engine/io/text.h"

namespace plumwick::io::csv {

namespace {

// Positions carry meaning: months run from January and weekdays from Monday, because
// match_named_date turns an index into a number by adding 1. English has to stay at index 0, where
// month_names expects its fallback. The array is a single static object, so pointers to its
// entries stay valid and name_lists can work out an entry's index from its address.
const std::array<DateLanguage, 11>& languages() {
  static const std::array<DateLanguage, 11> kLanguages = {{
      {"en",
       {"january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november",
        "december"},
       {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"},
       {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"},
       {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}},
      {"es",
       {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre",
        "diciembre"},
       {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"},
       {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"},
       {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"}},
      {"fr",
       {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre",
        "décembre"},
       {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
       {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"},
       {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."}},
      {"de",
       {"januar", "februar", "märz", "april", "mai", "juni", "juli", "august", "september", "oktober", "november",
        "dezember"},
       {"jan.", "feb.", "märz", "apr.", "mai", "juni", "juli", "aug.", "sept.", "okt.", "nov.", "dez."},
       {"montag", "dienstag", "mittwoch", "donnerstag", "freitag", "samstag", "sonntag"},
       {"mo.", "di.", "mi.", "do.", "fr.", "sa.", "so."}},
      {"it",
       {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre",
        "novembre", "dicembre"},
       {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
       {"lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"},
       {"lun", "mar", "mer", "gio", "ven", "sab", "dom"}},
      {"pt",
       {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro",
        "dezembro"},
       {"jan.", "fev.", "mar.", "abr.", "mai.", "jun.", "jul.", "ago.", "set.", "out.", "nov.", "dez."},
       {"segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado", "domingo"},
       {"seg.", "ter.", "qua.", "qui.", "sex.", "sáb.", "dom."}},
      {"nl",
       {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober", "november",
        "december"},
       {"jan.", "feb.", "mrt.", "apr.", "mei", "jun.", "jul.", "aug.", "sep.", "okt.", "nov.", "dec."},
       {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"},
       {"ma", "di", "wo", "do", "vr", "za", "zo"}},
      {"ca",
       {"de gener", "de febrer", "de març", "d’abril", "de maig", "de juny", "de juliol", "d’agost", "de setembre",
        "d’octubre", "de novembre", "de desembre"},
       {"de gen.", "de febr.", "de març", "d’abr.", "de maig", "de juny", "de jul.", "d’ag.", "de set.", "d’oct.",
        "de nov.", "de des."},
       {"dilluns", "dimarts", "dimecres", "dijous", "divendres", "dissabte", "diumenge"},
       {"dl.", "dt.", "dc.", "dj.", "dv.", "ds.", "dg."}},
      {"sv",
       {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober", "november",
        "december"},
       {"jan.", "feb.", "mars", "apr.", "maj", "juni", "juli", "aug.", "sep.", "okt.", "nov.", "dec."},
       {"måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag", "söndag"},
       {"mån", "tis", "ons", "tors", "fre", "lör", "sön"}},
      {"da",
       {"januar", "februar", "marts", "april", "maj", "juni", "juli", "august", "september", "oktober", "november",
        "december"},
       {"jan.", "feb.", "mar.", "apr.", "maj", "jun.", "jul.", "aug.", "sep.", "okt.", "nov.", "dec."},
       {"mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag", "søndag"},
       {"man.", "tirs.", "ons.", "tors.", "fre.", "lør.", "søn."}},
      {"nb",
       {"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november",
        "desember"},
       {"jan.", "feb.", "mar.", "apr.", "mai", "jun.", "jul.", "aug.", "sep.", "okt.", "nov.", "des."},
       {"mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag", "søndag"},
       {"man.", "tir.", "ons.", "tor.", "fre.", "lør.", "søn."}},
  }};
  return kLanguages;
}

// Tried in this order for each language, and the first full match wins. Spaces, commas and dots
// must appear in the text exactly as written here. The word "de" is quoted because a bare "d"
// would be read as the day.
constexpr std::string_view kPatterns[] = {
    "MMMM d, yyyy",       "MMM d, yyyy",      "MMMM d yyyy",           "MMM d yyyy",
    "d MMMM yyyy",        "d MMM yyyy",       "d MMMM, yyyy",          "EEEE, MMMM d, yyyy",
    "EEE, MMM d, yyyy",   "d 'de' MMMM 'de' yyyy", "d. MMMM yyyy",
};

// Names, pattern literals and input all pass through here, so they compare without regard to case,
// and positions count code points instead of bytes.
std::u32string lower_chars(std::string_view s) {
  const Chars c = utf8_to_chars(to_lower(s));
  return std::u32string(c.begin(), c.end());
}

// The four name lists of a language as lower-cased code points.
struct NameLists {
  // Each list keeps the order of its source, so index 0 is still January or Monday.
  std::vector<std::u32string> months, short_months, weekdays, short_weekdays;
};

// The argument must be a reference to an entry of languages() itself, since the index is its
// distance from the start of that array: the German entry, at offset 3, selects list 3. A copy of
// an entry would give a meaningless index.
const NameLists& name_lists(const DateLanguage& lang) {
  // Converted once on first use, so matching a cell does not lower-case the names again.
  static const std::array<NameLists, 11> kLists = [] {
    std::array<NameLists, 11> out;
    const auto conv = [](const std::vector<std::string_view>& v) {
      std::vector<std::u32string> r;
      for (std::string_view s : v) r.push_back(lower_chars(s));
      return r;
    };
    for (std::size_t i = 0; i < 11; ++i) {
      const DateLanguage& l = languages()[i];
      out[i] = {conv(l.months), conv(l.short_months), conv(l.weekdays), conv(l.short_weekdays)};
    }
    return out;
  }();
  return kLists[static_cast<std::size_t>(&lang - languages().data())];
}

}  // namespace

// Turns a pattern text into a sequence of items for match_named_date. "d 'de' MMMM 'de' yyyy"
// becomes nine items: day, " ", "de", " ", month, " ", "de", " ", year.
DatePattern compile_date_pattern(std::string_view p) {
  DatePattern out;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == 'E' || c == 'M' || c == 'd' || c == 'y') {
      std::size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      // The length of a run only matters for weekdays and months, where four letters or more
      // select the full names. Any run of "d" is a day and any run of "y" a year.
      const bool full = j - i >= 4;
      using K = DateItem::Kind;
      const K kind = c == 'E'   ? (full ? K::weekday : K::short_weekday)
                     : c == 'M' ? (full ? K::month : K::short_month)
                     : c == 'd' ? K::day
                                : K::year;
      out.push_back({kind, {}});
      i = j;
    } else if (c == '\'') {
      const std::size_t end = p.find('\'', i + 1);
      // A quote that is never closed takes the rest of the pattern as its literal.
      const std::string_view lit = p.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      out.push_back({DateItem::Kind::literal, lower_chars(lit)});
      i = end == std::string_view::npos ? p.size() : end + 1;
    } else {
      const std::size_t end = p.find_first_of("EMdy'", i);
      // Without a further letter or quote, end is npos; end - i is then still larger than what
      // remains, and substr stops at the end of the pattern.
      out.push_back({DateItem::Kind::literal, lower_chars(p.substr(i, end - i))});
      i = end == std::string_view::npos ? p.size() : end;
    }
  }
  return out;
}

// The returned reference points to static storage and stays valid, as do the language pointers
// inside it.
const DatePatterns& month_names(std::string_view lang) {
  // Built once: English alone, and English followed by each other language.
  static const std::vector<DatePatterns> kLists = [] {
    std::vector<DatePatterns> out(languages().size());
    for (std::size_t i = 0; i < languages().size(); ++i) {
      std::vector<const DateLanguage*> langs = {&languages()[0]};
      // English is already in the list, so index 0 adds nothing. It ends up with 11 patterns and
      // each other language with 22, the English ones first; English dates are thus recognized in
      // any locale.
      if (i) langs.push_back(&languages()[i]);
      for (const DateLanguage* l : langs)
        for (std::string_view p : kPatterns) out[i].emplace_back(compile_date_pattern(p), l);
    }
    return out;
  }();
  std::string_view code = lang;
  // Both codes share the "nb" names, as the table has no entries of their own.
  if (code == "no" || code == "nn") code = "nb";
  // A code that is unknown or not two letters long, such as "es-MX", ends up with English alone.
  if (code.size() == 2)
    for (std::size_t i = 1; i < languages().size(); ++i)
      if (languages()[i].code == code) return kLists[i];
  return kLists[0];
}

// Takes the longest name that starts at pos, so a name that is the beginning of another cannot cut
// it short. pos moves only on success. What follows the name is not checked here: "mar" also
// matches in "march", and it is the next pattern item that then fails.
std::optional<std::size_t> match_name(std::u32string_view chars, std::size_t& pos,
                                      const std::vector<std::u32string>& names) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (chars.substr(pos).starts_with(names[i]) && (!best || names[i].size() > names[*best].size())) best = i;
  }
  if (best) pos += names[*best].size();
  return best;
}

// Reads as many digits as there are, with a minimum but no maximum length chosen by the caller. On
// failure pos stays where it was.
std::optional<std::uint32_t> read_digits(std::u32string_view chars, std::size_t& pos, std::size_t minimum) {
  std::size_t j = pos;
  std::uint64_t v = 0;
  while (j < chars.size() && j - pos < 19 && chars[j] >= U'0' && chars[j] <= U'9') v = v * 10 + (chars[j++] - U'0');
  if (j - pos < minimum || v > 0xFFFFFFFFu) return std::nullopt;
  pos = j;
  return static_cast<std::uint32_t>(v);
}

// Tries each pattern from the start of the text and returns the first that consumes all of it and
// names a real day. "Tuesday, March 5, 2024" fits "EEEE, MMMM d, yyyy" with weekday index 1, month
// index 2, day 5 and year 2024.
std::optional<CivilDate> match_named_date(std::string_view text, const DatePatterns& patterns) {
  const std::u32string input = lower_chars(text);
  const std::u32string_view in(input);
  for (const auto& [pattern, lang] : patterns) {
    const NameLists& names = name_lists(*lang);
    std::size_t pos = 0;
    // Declared inside the loop so that a pattern that failed halfway leaves no values for the next
    // one.
    std::optional<std::uint32_t> day, year;
    std::optional<std::size_t> month, weekday;
    bool ok = true;
    for (const DateItem& item : pattern) {
      using K = DateItem::Kind;
      switch (item.kind) {
        case K::day: ok = (day = read_digits(in, pos, 1)).has_value(); break;
        // Four digits at least, so a two-digit year is never accepted next to a month name.
        case K::year: ok = (year = read_digits(in, pos, 4)).has_value(); break;
        case K::month: ok = (month = match_name(in, pos, names.months)).has_value(); break;
        case K::short_month: ok = (month = match_name(in, pos, names.short_months)).has_value(); break;
        case K::weekday: ok = (weekday = match_name(in, pos, names.weekdays)).has_value(); break;
        case K::short_weekday: ok = (weekday = match_name(in, pos, names.short_weekdays)).has_value(); break;
        case K::literal:
          ok = in.substr(pos).starts_with(item.literal);
          if (ok) pos += item.literal.size();
          break;
      }
      if (!ok) break;
    }
    // Leftover text fails the pattern. Day and year are limited before the date is built, because
    // the library stores them in narrow types: a day of 261 would wrap to 5 and look valid.
    if (!ok || !day || !month || !year || pos != in.size() || *day > 31 || *year > 32767) continue;
    const date::year_month_day ymd{date::year(static_cast<int>(*year)), date::month(static_cast<unsigned>(*month + 1)),
                                   date::day(*day)};
    // Days such as February 30 are refused here. The loop continues instead of returning, since a
    // later pattern may still fit.
    if (!ymd.ok()) continue;
    if (weekday) {
      const date::weekday wd{date::sys_days(ymd)};
      // A written weekday has to agree with the date. ISO numbers run from Monday as 1, the list
      // index from 0: for March 5, 2024, a Tuesday, 2 equals 1 + 1.
      if (wd.iso_encoding() != *weekday + 1) continue;
    }
    return CivilDate{*year, static_cast<unsigned>(*month + 1), *day};
  }
  return std::nullopt;
}

}  // namespace plumwick::io::csv
