// The agent's own string helpers, of the same file name as the library's.
#pragma once

#include <string>

struct AgentStringUtil {
  static std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
  }
};
