// psinfo.ini: how the parameter blocks of some Photoshop filters are shown.
#include <strings.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effect_registry.h"
#include "utilities.h"

namespace {

// The first line must start with this text, compared case-insensitively, or the whole file is
// ignored.
constexpr char kFirstLine[] = "// Photoshop Filter Interpretation File";
// PsInfo_ReadText splits longer lines. Keys longer than kMaxKey are cut to that length.
constexpr size_t kMaxLine = 255;
constexpr size_t kMaxKey = 48;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWith(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// Prefixes are compared case-insensitively, so "hidden", "Show" and "yes" all count. Any other
// text is true only when it begins with '1', so "0" and an empty value are false.
int Boolean(const char* v) {
  if (StartsWith(v, "False") || StartsWith(v, "No") || StartsWith(v, "Hi")) return 0;
  if (StartsWith(v, "True") || StartsWith(v, "Yes") || StartsWith(v, "Sho")) return 1;
  return v[0] == '1';
}

// Text with no digits gives -1, so a Size of "abc" leaves the filter uninterpreted. Values beyond
// the 32-bit range are clamped.
int Integer(const char* v) {
  while (*v == ' ' || *v == '\t') ++v;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v) return -1;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return int(n);
}

// Tokens: a double-quoted text (quotes dropped) or a run of non-blanks.
std::vector<std::string> Tokens(const char* s) {
  // `Amount "Left edge" 3` gives Amount, Left edge and 3. An unclosed quote runs to the end of the
  // text, and "" gives an empty token.
  std::vector<std::string> out;
  while (*s) {
    while (*s && IsBlank(*s)) ++s;
    if (!*s) break;
    std::string t;
    if (*s == '"') {
      ++s;
      while (*s && *s != '"') t += *s++;
      if (*s == '"') ++s;
    } else {
      while (*s && !IsBlank(*s)) t += *s++;
    }
    out.push_back(t);
  }
  return out;
}

bool ParseDouble(const std::string& t, double* out) {
  const char* b = t.c_str();
  const char* e = b + t.size();
  // A leading '+' is skipped because from_chars rejects it. The token need only start with a
  // number, so "12px" reads as 12; an empty token fails.
  if (b < e && *b == '+') ++b;
  auto r = std::from_chars(b, e, *out);
  return r.ec == std::errc() && b != e;
}

// Holds the section being read: the last category, plus the entry and filter named by the last
// Name line. While filter is null, a section's keys are ignored.
struct Reader {
  List* list;
  std::string category;
  bool haveCategory = false;
  EffectEntry* entry = nullptr;
  PsFilterInfo* filter = nullptr;
  int enabled = 1;

  void Close() {
    if (!filter) return;
    // A section becomes interpreted only when enabled with a positive Size. Otherwise a flag left
    // from an earlier reading is cleared.
    filter->interpretFlags &= ~uint32_t(PSINFO_INTERPRETED);
    if (enabled && filter->blockSize > 0) {
      filter->interpretFlags |= PSINFO_INTERPRETED;
      if (!entry->nameCopy) {
        entry->nameCopy = String_Dup(entry->name);
        if (entry->nameCopy) entry->name = entry->nameCopy;
      }
      // The display name swaps the first three characters for "PS+ ", so "PS Twirl" becomes "PS+
      // Twirl". A name of three characters or fewer gives just "PS+ ".
      std::string display = std::string("PS+ ") + (std::strlen(entry->name) > 3 ? entry->name + 3 : "");
      FreeMemoryZev(entry->displayName);
      entry->displayName = String_Dup(display.c_str());
      if (entry->menuItem && entry->nameCopy) SetMenuItemTextZev(entry->menuItem, display.c_str());
    }
    filter = nullptr;
    entry = nullptr;
  }

  void ShortInt(const char* value) {
    std::vector<std::string> t = Tokens(value);
    // The value is: label, type, cycle labels (Cycle only), hex offset, then default, minimum and
    // maximum. `Radius Slider 1A 5 1 50` is a slider at offset 0x1A with default 5 and range 1 to
    // 50. Fewer than two tokens add nothing.
    if (t.size() < 2) return;
    auto* p = static_cast<PsParamInfo*>(AllocMemoryZev(sizeof(PsParamInfo), MEMF_CLEAR));
    if (!p) return;
    p->width = 1;
    p->defaultValue = 0.0;
    p->minimum = 1.0;
    p->maximum = 100.0;
    p->label = String_Dup(t[0].c_str());
    const std::string& word = t[1];
    size_t next = 2;
    if (strcasecmp(word.c_str(), "Cycle") == 0) {
      p->type = PSPARAM_CYCLE;
      if (t.size() > 2) p->cycleLabels = String_Dup(t[2].c_str());
      next = 3;
    } else if (strcasecmp(word.c_str(), "Slider") == 0) {
      p->type = PSPARAM_SLIDER;
    } else if (strcasecmp(word.c_str(), "Angle") == 0) {
      p->type = PSPARAM_ANGLE;
    } else if (strcasecmp(word.c_str(), "Check") == 0) {
      p->type = PSPARAM_CHECK;
    } else {
      p->type = PSPARAM_OTHER;
    }
    if (next < t.size()) {
      const char* h = t[next].c_str();
      char* end = nullptr;
      unsigned long off = std::strtoul(h, &end, 16);
      // Without a hex offset no numbers are read. Reading stops at the first number that fails to
      // parse, so the rest keep their defaults. Offsets are clamped to 0x7FFFFFFF.
      if (end != h) {
        p->offset = off > 0x7FFFFFFFul ? 0x7FFFFFFF : int32_t(off);
        double* fields[] = {&p->defaultValue, &p->minimum, &p->maximum};
        for (size_t k = 0; k < 3 && next + 1 + k < t.size(); ++k)
          if (!ParseDouble(t[next + 1 + k], fields[k])) break;
      }
    }
    // Parameters are appended in file order.
    AddTail(&filter->params, &p->node);
  }

  void Line(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    // Blank lines and lines starting with // are skipped.
    if (!*line || *line == '\r' || *line == '\n' || (line[0] == '/' && line[1] == '/')) return;
    char key[kMaxKey + 1];
    size_t k = 0;
    while (line[k] && !IsBlank(line[k]) && line[k] != '=' && k < kMaxKey) {
      key[k] = line[k];
      ++k;
    }
    key[k] = 0;
    std::string value;
    bool hasValue = false;
    // The value is everything after the first '=', with leading blanks and trailing line ends
    // removed; trailing spaces stay.
    if (const char* eq = std::strchr(line, '=')) {
      ++eq;
      while (*eq == ' ' || *eq == '\t') ++eq;
      value = eq;
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      hasValue = true;
    }
    const bool isCategory = strcasecmp(key, "Category") == 0, isName = strcasecmp(key, "Name") == 0;
    // Category and Name close the open section even when they have no value.
    if (isCategory || isName) Close();
    if (!hasValue) return;
    const char* v = value.c_str();
    if (isCategory) {
      category = value;
      haveCategory = true;
      return;
    }
    if (isName) {
      // A Name before any Category is ignored. The "PS " prefix is added unless already present.
      // Only a registered Photoshop-kind entry with a kind record becomes current, and enabled
      // resets either way.
      if (!haveCategory) return;
      std::string name = StartsWith(v, "PS ") ? value : "PS " + value;
      EffectEntry* e = EffectRegistry_Find(list, category.c_str(), name.c_str());
      if (e && e->kind == EFFECT_KIND_PS && e->kindRecord) {
        entry = e;
        filter = static_cast<PsFilterInfo*>(e->kindRecord);
      }
      enabled = 1;
      return;
    }
    // Size and Enabled take effect when the section closes; the colour flags apply at once.
    if (!filter) return;
    if (strcasecmp(key, "Size") == 0) {
      filter->blockSize = Integer(v);
    } else if (strcasecmp(key, "Enabled") == 0) {
      enabled = Boolean(v);
    } else if (strcasecmp(key, "BGColor") == 0) {
      if (Boolean(v))
        filter->interpretFlags |= PSINFO_BG_COLOR;
      else
        filter->interpretFlags &= ~uint32_t(PSINFO_BG_COLOR);
    } else if (strcasecmp(key, "FGColor") == 0) {
      if (Boolean(v))
        filter->interpretFlags |= PSINFO_FG_COLOR;
      else
        filter->interpretFlags &= ~uint32_t(PSINFO_FG_COLOR);
    } else if (strcasecmp(key, "ShortInt") == 0) {
      ShortInt(v);
    }
  }
};

}  // namespace

void PsInfo_ReadText(List* list, const char* text, size_t size) {
  if (!list || !text) return;
  Reader reader{list};
  size_t pos = 0;
  bool first = true;
  while (pos < size) {
    // Lines of at most kMaxLine characters; a longer one continues as the next.
    size_t n = 0;
    while (pos + n < size && n < kMaxLine && text[pos + n] != '\n') ++n;
    // The newline is taken only when the line fits. A 300-character line reads as 255 characters,
    // then the remaining 45 with their newline.
    if (pos + n < size && text[pos + n] == '\n' && n < kMaxLine) ++n;
    std::string line(text + pos, n);
    // Text after an embedded NUL in a line is dropped.
    line.resize(std::strlen(line.c_str()));
    pos += n;
    if (first) {
      if (strncasecmp(line.c_str(), kFirstLine, sizeof kFirstLine - 1) != 0) return;
      first = false;
      continue;
    }
    reader.Line(line.c_str());
  }
  // Commits the last section.
  reader.Close();
}

void PsInfo_ReadFile(List* list, const char* path) {
  if (!list || !path) return;
  FILE* fp = std::fopen(path, "rb");
  if (!fp) return;
  std::string text;
  char buffer[4096];
  // Reads in 4096-byte chunks and stops appending once the text has reached 16 MiB. A file that
  // cannot be opened adds nothing.
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0 && text.size() < (size_t(16) << 20)) text.append(buffer, n);
  std::fclose(fp);
  PsInfo_ReadText(list, text.data(), text.size());
}
