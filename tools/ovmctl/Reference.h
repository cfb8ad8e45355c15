// ovmctl's help, its command reference (docs/ovmctl.md), its man page and its
// bash completion, all written from the command tables so that none drifts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Command.h"

namespace ovmctl {

struct Noun {
  const char* name;
  const char* summary;
};
const std::vector<Noun>& Nouns();
const std::vector<Command>& Commands();
bool KnownNoun(const std::string& noun);
// The command of a noun that is a command of its own, else of noun and verb;
// null when there is none.
const Command* FindCommand(const std::string& noun, const std::string& verb);

void PrintGlobalHelp(std::ostream& out);
void PrintNounHelp(const std::string& noun, std::ostream& out);
// "start, stop, ..."
std::string VerbList(const std::string& noun);

// Writes "markdown", "man" or "bash"; false for another format.
bool WriteReference(const std::string& format, std::ostream& out);

}  // namespace ovmctl
