/*
 * Turns a plug-in description, made of "key = value" lines under [PiPL], [PiMI] and [psinfo]
 * headers, into a PluginDescription: its resources, its registered menu entries and its psinfo.ini
 * sections. Anything the scan or the psinfo.ini reader would skip or misread is refused.
 * ParsePluginDescription feeds each line to one Parser, whose current Section collects keys until
 * the next header or Finish closes it. Closing a section turns it into resources. A [psinfo]
 * section may only follow an 8BFM PiPL or a PiMI, which the parser remembers from one section to
 * the next. ResourceTableBytes packs the resources into one table, ResourceTableSource renders
 * that table as a C array, and PsInfoText writes the psinfo.ini text.
 */
#include "plugin_description.h"

#include <strings.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Low byte first: 0x1234 goes out as 0x34, 0x12.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
// Little-endian, built from two Put16 calls: 0x01020304 goes out as 04 03 02 01.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A key or vendor as the little-endian value of its multi-character
// constant: the text's bytes in reverse.
void PutKey(std::vector<uint8_t>* out, const std::string& key) {
  // Reads exactly four characters; every key passed here ("8BIM" and the fourteen PiPL keys) has
  // four. "8BIM" goes out as 'M', 'I', 'B', '8'.
  for (int i = 3; i >= 0; --i) out->push_back(uint8_t(key[size_t(i)]));
}

// Strips only spaces, tabs and carriage returns, so CR LF lines read the same as LF lines; an
// all-blank text gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A whole integer in [lo, hi], decimal or 0x hexadecimal.
bool Integer(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets strtoll take 0x hexadecimal, and it also reads a leading 0 as octal ("010" is 8);
  // end must reach the text's end, and errno catches values beyond long long.
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(Trim(part));
  return parts;
}

// A whole decimal integer in [lo, hi], as psinfo.ini's reader takes it.
bool Decimal(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  // The character test turns away 0x forms and inner blanks; a sign in the middle passes it but
  // stops strtoll, so *end is not the text's end.
  if (text.empty() || text.find_first_not_of("+-0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  // A text shorter than the prefix fails, since its terminating NUL differs from the prefix's next
  // character.
  return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// psinfo.ini's tokens: a double-quoted text (quotes dropped) or a run of
// non-blanks.
std::vector<std::string> PsInfoTokens(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) break;
    std::string t;
    if (s[i] == '"') {
      // A quote left open takes the rest of the line; a pair of quotes with nothing between them
      // gives an empty token.
      for (++i; i < s.size() && s[i] != '"'; ++i) t += s[i];
      if (i < s.size()) ++i;
    } else {
      for (; i < s.size() && s[i] != ' ' && s[i] != '\t'; ++i) t += s[i];
    }
    out.push_back(t);
  }
  return out;
}

// psinfo.ini's reader takes lines of at most this many characters.
constexpr size_t kMaxPsInfoLine = 255;

// A filter's name as psinfo.ini's "Name=" gives it: the reader puts "PS "
// before a name unless it starts so already, as the menu item's does.
std::string PsInfoName(const std::string& name) { return StartsWithNoCase(name, "PS ") ? "PS " + name : name; }

// The most a Photoshop parameter block may hold and still be stored in a
// project.
constexpr int64_t kMaxBlockSize = int64_t(64) << 20;

// One section's state, replaced by a fresh Section at each header, so nothing carries from one
// section to the next except the parser's remembered filter.
struct Section {
  enum Kind { NONE, PIPL, PIMI, PSINFO } kind = NONE;
  int32_t id = 1;
  std::vector<std::string> keys;       // in order, for duplicates
  std::vector<uint8_t> properties;     // PiPL: the properties written so far
  // How many properties Property has written, stored ahead of them in the PiPL resource.
  uint32_t count = 0;
  std::string kindText, name, category;
  // [psinfo]: the block size given, and the line and offset of each
  // parameter, checked against it when the section closes.
  int64_t blockSize = 0;
  bool haveSize = false;
  std::vector<std::pair<int, int64_t>> offsets;
};

class Parser {
 public:
  // out may already hold the resources of earlier descriptions; the count taken here lets Finish
  // see whether this one added any.
  explicit Parser(PluginDescription* out) : out_(out), resourcesBefore_(out->resources.size()) {}

  bool Line(int number, const std::string& raw, std::string* why) {
    // errorLine_ starts as this line; Close may move it to the ShortInt line that its fault
    // belongs to.
    number_ = errorLine_ = number;
    if (raw.find('\0') != std::string::npos) return Fail(why, "a line holds a NUL byte, which ends its text there");
    std::string line = Trim(raw);
    // A '#' marks a comment only as the first non-blank character; after a value it stays part of
    // the value.
    if (line.empty() || line[0] == '#') return true;
    if (line.front() == '[') return Open(line, why);
    size_t eq = line.find('=');
    // Only the first '=' splits, so a value may itself hold '=' characters.
    if (eq == std::string::npos) return Fail(why, "expected \"key = value\"");
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    switch (s_.kind) {
      case Section::PIPL: return PiplKey(key, value, why);
      case Section::PIMI: return PimiKey(key, value, why);
      case Section::PSINFO: return PsInfoKey(key, value, why);
      default: return Fail(why, "a line before the first [PiPL], [PiMI] or [psinfo] section");
    }
  }

  // Closes the last section; a description must describe a plug-in.
  bool Finish(int lines, std::string* why) {
    number_ = errorLine_ = lines > 0 ? lines : 1;
    if (!Close(why)) return false;
    if (out_->resources.size() == resourcesBefore_)
      return Fail(why, "the description holds no [PiPL] or [PiMI] section: the scan would find nothing");
    return true;
  }

  // The line a fault was found on.
  int ErrorLine() const { return errorLine_; }

 private:
  static bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }

  bool Open(const std::string& line, std::string* why) {
    // The previous section is closed first, so its faults are reported on this header's line,
    // unless they concern a ShortInt.
    if (!Close(why)) return false;
    if (line.back() != ']') return Fail(why, "a section header ends with ']'");
    // The text between the brackets is split at blanks: "[PiPL 5]" gives type PiPL and id 5, and a
    // third word is refused.
    std::istringstream in(line.substr(1, line.size() - 2));
    std::string type, id, extra;
    in >> type >> id >> extra;
    if (!extra.empty()) return Fail(why, "a section header holds a type and at most an id");
    s_ = Section();
    if (type == "PiPL") {
      s_.kind = Section::PIPL;
    } else if (type == "PiMI") {
      s_.kind = Section::PIMI;
    } else if (type == "psinfo") {
      if (!id.empty()) return Fail(why, "[psinfo] takes no id");
      // lastFilter_ is set only when an 8BFM PiPL or a PiMI closes, and it is cleared below, so
      // each filter takes at most one [psinfo].
      if (lastFilter_.empty()) return Fail(why, "[psinfo] follows the Photoshop filter it interprets");
      PsInfoSection section{lastCategory_, lastFilter_, {}};
      // The category and name become this section's "Category=" and "Name=" lines in PsInfoText,
      // each limited to kMaxPsInfoLine characters.
      if (std::strlen("Category=") + section.category.size() > kMaxPsInfoLine ||
          std::strlen("Name=") + PsInfoName(section.name).size() > kMaxPsInfoLine)
        return Fail(why, "the filter's category or name is too long for a psinfo.ini line (" +
                             std::to_string(kMaxPsInfoLine) + " characters)");
      s_.kind = Section::PSINFO;
      out_->psinfo.push_back(section);
      lastFilter_.clear();
      return true;
    } else {
      return Fail(why, "unknown section [" + type + "]: [PiPL], [PiMI] or [psinfo]");
    }
    // With no id the resource takes id 1; an id may also be written in 0x hexadecimal.
    int64_t v = 1;
    if (!id.empty() && !Integer(id, 1, 32767, &v)) return Fail(why, "a resource id is a number from 1 to 32767");
    s_.id = int32_t(v);
    int pipls = 0, pimis = 0;
    // Counted over all of out's resources, including those of descriptions read before this one.
    for (const PluginResource& r : out_->resources) {
      if (r.id == s_.id && r.type == type) return Fail(why, "a second " + type + " resource of id " + id);
      pipls += r.type == "PiPL";
      pimis += r.type == "PiMI";
    }
    // The scan reads a file's PiMI resources only when it has no PiPL, and
    // then asks for the ids 1 to their count.
    if ((s_.kind == Section::PIPL && pimis) || (s_.kind == Section::PIMI && pipls))
      return Fail(why, "[PiPL] and [PiMI] in one plug-in: the scan reads only the PiPL resources of a file that has one");
    // A PiMI without an id is 1, so only the first may leave it out: a second [PiMI] must say 2.
    if (s_.kind == Section::PIMI && s_.id != pimis + 1)
      return Fail(why, "[PiMI " + std::to_string(s_.id) + "] where [PiMI " + std::to_string(pimis + 1) +
                           "] is due: the scan reads the PiMI ids 1, 2, 3... up to their count");
    return true;
  }

  // Turns the finished section into output; it runs at each header and at Finish, and for a
  // section of kind NONE it only resets the kind.
  bool Close(std::string* why) {
    if (s_.kind == Section::PIPL) {
      if (s_.kindText.empty()) return Fail(why, "the PiPL has no kind: the scan would skip it");
      if (s_.name.empty()) return Fail(why, "the PiPL has no name: the scan would skip it");
      const bool ae = s_.kindText == "eFKT";
      std::string category = s_.category.empty() ? "Other" : s_.category;
      // An eFKT effect in "Blur & Sharpen", in any case, registers as "Blur/Sharpen"; the catg
      // property already written keeps the text as given.
      if (ae && strcasecmp(category.c_str(), "blur & sharpen") == 0) category = "Blur/Sharpen";
      if (!Register(category, (ae ? "AE " : "PS ") + s_.name, why)) return false;
      std::vector<uint8_t> data;
      // Resource layout: a zero 32-bit version, the property count, then the properties in the
      // order their keys appeared.
      Put32(&data, 0);  // version
      Put32(&data, s_.count);
      data.insert(data.end(), s_.properties.begin(), s_.properties.end());
      out_->resources.push_back(PluginResource{"PiPL", s_.id, "", data});
      // Only an 8BFM filter may be followed by [psinfo]; closing an eFKT PiPL clears the filter
      // remembered before it.
      lastFilter_ = s_.kindText == "8BFM" ? s_.name : "";
      lastCategory_ = s_.category.empty() ? "Other" : s_.category;
    } else if (s_.kind == Section::PIMI) {
      if (s_.name.empty()) return Fail(why, "the PiMI has no name (its 8BFM name)");
      if (s_.name == "&") return Fail(why, "the PiMI's name is empty once its leading '&' is dropped");
      // The bool indexes substr, dropping one leading '&': "&Blur" registers as "PS Blur", and
      // "&&Blur" as "PS &Blur".
      if (!Register(s_.category.empty() ? "Other" : s_.category, "PS " + s_.name.substr(s_.name[0] == '&'), why))
        return false;
      // Two resources under one id: a PiMI named by the category with no data, and an 8BFM named
      // by the filter name.
      out_->resources.push_back(PluginResource{"PiMI", s_.id, s_.category, {}});
      out_->resources.push_back(PluginResource{"8BFM", s_.id, s_.name, {}});
      lastFilter_ = s_.name[0] == '&' ? s_.name.substr(1) : s_.name;
      lastCategory_ = s_.category.empty() ? "Other" : s_.category;
    } else if (s_.kind == Section::PSINFO) {
      // back() is the section pushed when this [psinfo] opened.
      if (out_->psinfo.back().lines.empty()) return Fail(why, "the [psinfo] section is empty");
      // The engine writes a parameter's two bytes only inside the block.
      for (const auto& [line, offset] : s_.offsets)
        if (offset + 2 > s_.blockSize) {
          errorLine_ = line;
          if (!s_.haveSize) return Fail(why, "the [psinfo] section gives no Size: the engine never writes the ShortInt");
          return Fail(why, "the ShortInt's two bytes at offset " + std::to_string(offset) + " lie outside the " +
                               std::to_string(s_.blockSize) +
                               "-byte block that Size gives: the engine never writes its value");
        }
    }
    s_.kind = Section::NONE;
    return true;
  }

  // A plug-in's category and menu item, which the scan registers once.
  bool Register(const std::string& category, const std::string& menu, std::string* why) {
    // Category and menu compare without regard to case, across every description read into out.
    for (const PluginDescription::Entry& r : out_->registered)
      if (strcasecmp(r.category.c_str(), category.c_str()) == 0 && strcasecmp(r.menu.c_str(), menu.c_str()) == 0)
        return Fail(why, "a second plug-in \"" + menu + "\" in \"" + category +
                             "\": the scan registers only the first of that category and name");
    out_->registered.push_back({category, menu});
    return true;
  }

  // Per section and without regard to case: "Name" after "name" counts as a repeat.
  bool Once(const std::string& key, std::string* why) {
    for (const std::string& k : s_.keys)
      if (strcasecmp(k.c_str(), key.c_str()) == 0) return Fail(why, "\"" + key + "\" given twice");
    s_.keys.push_back(key);
    return true;
  }

  // Each property is the "8BIM" key, its own key, a zero 32-bit word and the data length, then the
  // data, padded with zeros to a multiple of four. A 5-byte name gets 3 pad bytes, and its length
  // stays 5.
  void Property(const std::string& key, const std::vector<uint8_t>& data) {
    std::vector<uint8_t>& p = s_.properties;
    PutKey(&p, "8BIM");
    PutKey(&p, key);
    Put32(&p, 0);
    Put32(&p, uint32_t(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    while (p.size() % 4) p.push_back(0);
    ++s_.count;
  }

  static bool PascalText(const std::string& value, std::vector<uint8_t>* data, std::string* why) {
    // A length byte and then the bytes, with no terminator: "Blur" gives 4, 'B', 'l', 'u', 'r'.
    if (value.empty() || value.size() > 255) return Fail(why, "a text of 1 to 255 bytes");
    data->push_back(uint8_t(value.size()));
    data->insert(data->end(), value.begin(), value.end());
    return true;
  }

  // "major.minor", each 0 to 65535: two 16-bit values.
  static bool VersionPair(const std::string& value, std::vector<uint8_t>* data, std::string* why) {
    // Exactly two parts: "2.0" gives 02 00 00 00, while "2" and "2.0.1" are refused, and so is
    // "2." since Split drops its empty last part.
    std::vector<std::string> parts = Split(value, '.');
    int64_t major = 0, minor = 0;
    if (parts.size() != 2 || !Integer(parts[0], 0, 65535, &major) || !Integer(parts[1], 0, 65535, &minor))
      return Fail(why, "a version is written major.minor (2.0, 11.0)");
    Put16(data, uint32_t(major));
    Put16(data, uint32_t(minor));
    return true;
  }

  // Seven filter-case records, each "input output flags1 flags2" (0-255),
  // separated by ','; records left out are zero.
  static bool FilterCases(const std::string& value, std::vector<uint8_t>* data, std::string* why) {
    // Seven four-byte records fill 28 bytes: "1 1 0 0, 2 2 0 0" gives eight bytes and 20 zeros. An
    // empty record, as in "1 1 0 0,,2 2 0 0", has no fields and is refused.
    std::vector<std::string> records = Split(value, ',');
    if (records.empty() || records.size() > 7) return Fail(why, "fici holds one to seven records");
    for (const std::string& record : records) {
      std::istringstream in(record);
      std::string field;
      int n = 0;
      while (in >> field) {
        int64_t v = 0;
        // The n == 4 test turns a fifth field away before it is written.
        if (n == 4 || !Integer(field, 0, 255, &v)) return Fail(why, "a fici record is four numbers from 0 to 255");
        data->push_back(uint8_t(v));
        ++n;
      }
      if (n != 4) return Fail(why, "a fici record is four numbers from 0 to 255");
    }
    data->resize(28, 0);
    return true;
  }

  bool PiplKey(const std::string& key, const std::string& value, std::string* why) {
    if (!Once(key, why)) return false;
    std::vector<uint8_t> data;
    int64_t v = 0;
    if (key == "kind") {
      if (value != "8BFM" && value != "eFKT")
        return Fail(why, "kind is 8BFM (Photoshop filter) or eFKT (After Effects effect)");
      // Unlike PutKey, this keeps text order: "8BFM" goes out as '8', 'B', 'F', 'M'.
      data.assign(value.begin(), value.end());  // the text, high byte first
      s_.kindText = value;
    } else if (key == "name" || key == "catg") {
      if (!PascalText(value, &data, why)) return false;
      (key == "name" ? s_.name : s_.category) = value;
    } else if (key == "wx86") {
      if (value.empty()) return Fail(why, "wx86 names the entry's export");
      data.assign(value.begin(), value.end());
      // The export name is stored with a terminating zero byte.
      data.push_back(0);
    } else if (key == "prty") {
      if (!Integer(value, -32768, 32767, &v)) return Fail(why, "prty is a number from -32768 to 32767");
      // Negative values go out as 16-bit two's complement: -1 becomes FF FF.
      Put16(&data, uint32_t(v) & 0xFFFF);
    } else if (key == "eINF") {
      if (!Integer(value, 0, 65535, &v)) return Fail(why, "eINF is a number from 0 to 65535");
      Put16(&data, uint32_t(v));
    } else if (key == "mode" || key == "vers" || key == "eVER" || key == "aeFL" || key == "eGLO") {
      if (!Integer(value, 0, UINT32_MAX, &v)) return Fail(why, key + " is a 32-bit number");
      if (key == "eGLO" && (v & 0x200000))
        return Fail(why, "eGLO sets bit 0x200000: the scan refuses such a plug-in");
      Put32(&data, uint32_t(v));
    } else if (key == "ePVR" || key == "eSVR") {
      if (!VersionPair(value, &data, why)) return false;
      const char* wanted = key == "ePVR" ? "2.0" : "11.0";
      // VersionPair wrote major and then minor, each low byte first, so 2.0 compares as 02 00 00
      // 00.
      if (data != std::vector<uint8_t>{uint8_t(key == "ePVR" ? 2 : 11), 0, 0, 0})
        return Fail(why, key + " is " + wanted + ": the scan refuses a plug-in of any other version");
    } else if (key == "fici") {
      if (!FilterCases(value, &data, why)) return false;
    } else {
      return Fail(why, "unknown PiPL key \"" + key +
                           "\": kind, name, catg, wx86, prty, mode, fici, vers, eVER, aeFL, eGLO, eINF, ePVR, eSVR");
    }
    Property(key, data);
    return true;
  }

  bool PimiKey(const std::string& key, const std::string& value, std::string* why) {
    if (!Once(key, why)) return false;
    // PiMI values are held until Close, which checks that a name was given.
    if (key == "catg")
      s_.category = value;
    else if (key == "name")
      s_.name = value;
    else
      return Fail(why, "unknown PiMI key \"" + key + "\": catg, name");
    return true;
  }

  bool PsInfoKey(const std::string& key, const std::string& value, std::string* why) {
    static const char* const kKeys[] = {"Size", "Enabled", "BGColor", "FGColor", "ShortInt"};
    bool known = false;
    // Keys match without regard to case, but the stored line keeps the key as written.
    for (const char* k : kKeys) known = known || strcasecmp(k, key.c_str()) == 0;
    if (!known) return Fail(why, "unknown psinfo key \"" + key + "\": Size, Enabled, BGColor, FGColor, ShortInt");
    if (value.empty()) return Fail(why, key + " needs a value");
    // The line joins the trimmed key and value, so "Size = 8" is stored as "Size=8".
    std::string line = key + "=" + value;
    if (line.size() > kMaxPsInfoLine) return Fail(why, "a psinfo.ini line holds at most 255 characters");
    if (strcasecmp(key.c_str(), "Size") == 0) {
      // The reader takes decimal digits; anything else reads as no block.
      if (!Decimal(value, 0, kMaxBlockSize, &s_.blockSize))
        return Fail(why, "Size is the block's byte count, a decimal number from 0 to " + std::to_string(kMaxBlockSize));
      s_.haveSize = true;
    } else if (strcasecmp(key.c_str(), "ShortInt") == 0) {
      if (!ShortInt(value, why)) return false;
    } else if (!Boolean(value)) {
      return Fail(why, key + " is Yes or No (True, False, Show, Hide, 1, 0)");
    }
    out_->psinfo.back().lines.push_back(line);
    return true;
  }

  // A value the reader takes as on or off for what it says, rather than
  // as off by default.
  static bool Boolean(const std::string& v) {
    // A prefix test without regard to case: "Hide" matches "Hi", "Show" matches "Sho", and "yes"
    // matches "Yes"; digits must be exactly "0" or "1".
    for (const char* word : {"False", "No", "Hi", "True", "Yes", "Sho"})
      if (StartsWithNoCase(v, word)) return true;
    return v == "0" || v == "1";
  }

  // "label type [labels] [offset [default [minimum [maximum]]]]": the
  // offset hexadecimal, the numbers decimal; the labels of a Cycle are
  // one token, items separated by ','.
  bool ShortInt(const std::string& value, std::string* why) {
    // For example, Amount Slider 1A 50 0 100 gives offset 0x1A (26) and three numbers, while Mode
    // Cycle "A,B" 4 puts the labels in the third token and gives offset 4.
    const std::vector<std::string> t = PsInfoTokens(value);
    if (t.size() < 2) return Fail(why, "ShortInt gives a label and then a type: Angle, Slider, Check or Cycle");
    const std::string& type = t[1];
    const bool cycle = strcasecmp(type.c_str(), "Cycle") == 0;
    if (!cycle && strcasecmp(type.c_str(), "Angle") != 0 && strcasecmp(type.c_str(), "Slider") != 0 &&
        strcasecmp(type.c_str(), "Check") != 0)
      return Fail(why, "ShortInt type \"" + type + "\" is none of Angle, Slider, Check and Cycle: the engine shows no such parameter");
    size_t next = 2;
    if (cycle) {
      if (t.size() < 3 || t[2].empty()) return Fail(why, "a Cycle gives its labels after the type (\"One,Two,Three\")");
      next = 3;
    }
    int64_t offset = 0;
    if (next < t.size()) {
      const std::string& h = t[next];
      errno = 0;
      char* end = nullptr;
      const unsigned long long v = std::strtoull(h.c_str(), &end, 16);
      // strtoull would take a sign and negate the value, so signs are refused first; base 16 also
      // takes a 0x prefix, and the value must fit in 31 bits.
      if (h.empty() || h[0] == '-' || h[0] == '+' || *end || errno || v > 0x7FFFFFFFull)
        return Fail(why, "a ShortInt's offset into the block is a hexadecimal number");
      offset = int64_t(v);
    }
    // After the type (or the labels) come at most the offset, default, minimum and maximum.
    if (t.size() > next + 4) return Fail(why, "a ShortInt ends with its default, minimum and maximum");
    for (size_t k = next + 1; k < t.size(); ++k) {
      const char* b = t[k].c_str();
      const char* e = b + t[k].size();
      // from_chars takes no leading '+', so one is skipped here; it does take "inf" and "nan",
      // which isfinite turns away. The three numbers are not compared with each other.
      if (b < e && *b == '+') ++b;
      double v = 0;
      const auto r = std::from_chars(b, e, v);
      if (b == e || r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        return Fail(why, "a ShortInt's default, minimum and maximum are decimal numbers");
    }
    // A ShortInt without an offset counts as offset 0; its line is kept so that Close can report a
    // fault there.
    s_.offsets.push_back({number_, offset});
    return true;
  }

  PluginDescription* out_;
  const size_t resourcesBefore_;  // the resources of descriptions read before
  int number_ = 0, errorLine_ = 0;
  Section s_;
  std::string lastFilter_, lastCategory_;  // the filter a [psinfo] may follow
};

}  // namespace

// Parses a whole description into out; on failure error reads "line N: why", and out keeps
// whatever sections closed and [psinfo] headers opened before the fault.
bool ParsePluginDescription(const std::string& text, PluginDescription* out, std::string* error) {
  Parser parser(out);
  std::istringstream in(text);
  std::string line, why;
  int number = 0;
  // getline splits only at '\n'; Trim strips the '\r' of a CR LF line, and a last line without a
  // newline is still read.
  while (std::getline(in, line)) {
    ++number;
    if (!parser.Line(number, line, &why)) {
      *error = "line " + std::to_string(parser.ErrorLine()) + ": " + why;
      return false;
    }
  }
  if (!parser.Finish(number, &why)) {
    *error = "line " + std::to_string(parser.ErrorLine()) + ": " + why;
    return false;
  }
  return true;
}

// Table layout: "ZRSC", the count, and one 24-byte entry per resource (type, id, name offset and
// size, data offset and size, with offsets from the table's start). Then come each name, padded to
// four bytes, and each data. A single PiMI named "Filters" puts its name at 32 with size 7, and
// its data at 40 with size 0.
std::vector<uint8_t> ResourceTableBytes(const std::vector<PluginResource>& resources) {
  std::vector<uint8_t> t = {'Z', 'R', 'S', 'C'};
  Put32(&t, uint32_t(resources.size()));
  const size_t entries = t.size();
  // Entries are reserved as zeros up front, since each one is finished only after its name and
  // data are appended, and is then copied into its slot.
  t.resize(entries + 24 * resources.size(), 0);
  for (size_t i = 0; i < resources.size(); ++i) {
    const PluginResource& r = resources[i];
    // Takes the type's first four characters; every type that Parser makes has four.
    std::vector<uint8_t> entry(r.type.begin(), r.type.begin() + 4);
    Put32(&entry, uint32_t(r.id));
    Put32(&entry, uint32_t(t.size()));
    Put32(&entry, uint32_t(r.name.size()));
    t.insert(t.end(), r.name.begin(), r.name.end());
    while (t.size() % 4) t.push_back(0);
    Put32(&entry, uint32_t(t.size()));
    Put32(&entry, uint32_t(r.data.size()));
    t.insert(t.end(), r.data.begin(), r.data.end());
    std::copy(entry.begin(), entry.end(), t.begin() + long(entries + 24 * i));
  }
  return t;
}

std::string ResourceTableSource(const std::vector<uint8_t>& table, const std::string& from) {
  // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole name.
  std::string name = from.substr(from.find_last_of('/') + 1);
  for (size_t at; (at = name.find("*/")) != std::string::npos;) name.replace(at, 2, "*_");
  std::string s = "/* The resource table of a Velmora plug-in, made by vqrsrc from " + name +
                  ". */\n"
                  "__attribute__((section(\".zevrsrc\"), used, aligned(4)))\n"
                  "static const unsigned char velmora_plugin_resources[" +
                  std::to_string(table.size()) + "] = {";
  char hex[8];
  for (size_t i = 0; i < table.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%02x,", table[i]);
    // Sixteen bytes a row: each index that is a multiple of 16 starts a new indented line, and the
    // trailing comma after the last byte is valid C.
    s += (i % 16 ? " " : "\n  ") + std::string(hex);
  }
  return s + "\n};\n";
}

// Each section becomes its Category= and Name= lines, followed by its key lines in the order they
// were given.
std::string PsInfoText(const std::vector<PsInfoSection>& sections) {
  std::string s = "// Photoshop Filter Interpretation File\n";
  for (const PsInfoSection& section : sections) {
    s += "Category=" + section.category + "\nName=" + PsInfoName(section.name) + "\n";
    for (const std::string& line : section.lines) s += line + "\n";
  }
  return s;
}
