/*
 * Builds the JSON, XML and HTML texts that answers are made of, and encodes and decodes path
 * segments. The object builders are layered: ObjectHeader uses IdObject, which takes its type from
 * ModelType and its link from ObjectUri, where the id is percent-encoded. Members are assigned in
 * the order they should appear, because a boost::json::object keeps insertion order. Nothing is
 * remembered from one call to the next.
 */
#include "Documents.h"

#include <cctype>
#include <set>
#include <vector>

namespace ovmsim {
namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7f can have. '/' and '%' are not in the list, so an id that holds them still makes
// exactly one segment.
bool KeptInSegment(unsigned char c) {
  if (std::isalnum(c) != 0) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':  // sub-delimiters
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

// -1 marks a character that is no hex digit; PercentDecode tests for it before doing any
// arithmetic.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Recurses with the member's key as the element name; array entries have no key and are named
// "item". Null gives an empty element, so {"a":[1,null]} becomes an a element with two item
// elements, the first holding 1 and the second nothing.
void AppendXml(const boost::json::value& value, const std::string& name, std::string* out) {
  *out += "<" + name + ">";
  if (value.is_object()) {
    for (const auto& member : value.get_object()) {
      AppendXml(member.value(), std::string(member.key()), out);
    }
  } else if (value.is_array()) {
    for (const auto& item : value.get_array()) {
      AppendXml(item, "item", out);
    }
  } else if (value.is_string()) {
    *out += EscapeXml(std::string(value.get_string()));
  } else if (!value.is_null()) {
    *out += boost::json::serialize(value);
  }
  *out += "</" + name + ">";
}

}  // namespace

namespace {
constexpr std::string_view kModelPrefix = "com.oracle.ovm.mgr.ws.model.";
}  // namespace

std::string ModelType(const std::string& type) { return std::string(kModelPrefix) + type; }

std::string TypeOfModel(std::string_view modelType) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return modelType.substr(0, kModelPrefix.size()) == kModelPrefix
             ? std::string(modelType.substr(kModelPrefix.size()))
             : "";
}

std::string PercentEncodeSegment(const std::string& raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if (KeptInSegment(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then the low one: a space (0x20) becomes %20 and '/' (0x2f) becomes %2F.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the '%' is copied as it stands. "%2F" gives 2
    // * 16 + 15 = 47, which is '/'. Output is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string ObjectUri(const std::string& baseUrl, const std::string& type, const std::string& id) {
  return baseUrl + "/" + type + "/" + PercentEncodeSegment(id);
}

boost::json::object IdObject(const std::string& type, const std::string& value,
                             const std::optional<std::string>& name, const std::string& baseUrl) {
  boost::json::object id;
  id["type"] = ModelType(type);
  id["value"] = value;
  id["uri"] = ObjectUri(baseUrl, type, value);
  if (name) {
    id["name"] = *name;
  } else {
    id["name"] = nullptr;
  }
  return id;
}

boost::json::object ObjectHeader(const std::string& type, const std::string& id,
                                 const std::string& name, const std::string& baseUrl,
                                 int64_t generation) {
  boost::json::object object;
  object["id"] = IdObject(type, id, name, baseUrl);
  object["name"] = name;
  object["description"] = "";
  object["locked"] = false;
  object["readOnly"] = false;
  object["generation"] = generation;
  object["userData"] = boost::json::array();
  object["resourceGroupIds"] = boost::json::array();
  return object;
}

boost::json::object ErrorDocument(const std::string& wsErrorCode, const std::string& text) {
  boost::json::object error;
  if (wsErrorCode.empty()) {
    error["message"] = text;
    error["errorCode"] = nullptr;
    error["cause"] = nullptr;
    error["wsErrorCode"] = nullptr;
    return error;
  }
  // Collects the code's digits wherever they stand and skips the rest: "GEN_000002" gives 2, the
  // leading zeros adding nothing.
  int64_t number = 0;
  for (char c : wsErrorCode) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
    }
  }
  error["message"] = wsErrorCode + ":" + text;
  error["errorCode"] = number;
  error["cause"] = nullptr;
  error["wsErrorCode"] = wsErrorCode;
  return error;
}

boost::json::object ObjectNotFound(const std::string& type, const std::string& id) {
  return ErrorDocument("GEN_000002", "No object of type " + type + " with id " + id + " exists");
}

std::string ContainerErrorPage(int status, const std::string& reason) {
  const std::string title = "Error " + std::to_string(status) + "--" + reason;
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Draft//EN\">\n"
         "<HTML>\n<HEAD>\n<TITLE>" +
         title + "</TITLE>\n</HEAD>\n<BODY bgcolor=\"white\">\n<H2>" + title +
         "</H2>\n</BODY>\n</HTML>\n";
}

std::string Shown(const boost::json::value& v) {
  const std::string text = boost::json::serialize(v);
  return text.size() > 64 ? text.substr(0, 64) + "..." : text;
}

std::optional<std::string> DuplicateKey(const std::string& jsonText) {
  // One frame per open array or object; an object's frame holds its keys.
  struct Frame {
    bool object;
    bool expectKey;
    std::set<std::string> keys;
  };
  std::vector<Frame> open;
  for (size_t i = 0; i < jsonText.size(); ++i) {
    const char c = jsonText[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < jsonText.size() && jsonText[end] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        end += jsonText[end] == '\\' ? 2 : 1;
      }
      if (!open.empty() && open.back().object && open.back().expectKey) {
        std::string decoded = jsonText.substr(i + 1, end - i - 1);
        if (decoded.find('\\') != std::string::npos) {  // escapes: the parser decodes them
          boost::json::error_code ec;
          const boost::json::value key = boost::json::parse(jsonText.substr(i, end + 1 - i), ec);
          decoded = !ec && key.is_string() ? std::string(key.get_string()) : decoded;
        }
        if (!open.back().keys.insert(decoded).second) {
          return decoded;
        }
        // What follows is the member's value, and a string there is no key. The next comma at this
        // level turns the flag on again.
        open.back().expectKey = false;
      }
      i = end;
    } else if (c == '{' || c == '[') {
      open.push_back({c == '{', c == '{', {}});
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
    } else if (c == ',' && !open.empty() && open.back().object) {
      open.back().expectKey = true;
    }
  }
  return std::nullopt;
}

std::string ToXml(const boost::json::value& value, const std::string& rootName) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  AppendXml(value, rootName, &out);
  return out;
}

}  // namespace ovmsim
