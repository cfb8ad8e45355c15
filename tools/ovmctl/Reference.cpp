/*
 * Holds the nouns, the commands and the exit statuses as tables and turns them into text: help for
 * the terminal, a markdown page, a man page and a bash completion script. Commands() collects its
 * entries from the Add functions once, and the lookups, the help printers and the writers all read
 * that list, so a changed entry reaches each of them. WriteReference picks a writer by the name of
 * its format. The tables are built on first use and stay unchanged afterwards, which keeps
 * references and pointers into them valid.
 */
#include "Reference.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "Session.h"

namespace ovmctl {

namespace {

// Printed by the global help, the markdown page and the man page. Unlike the summaries of
// commands, it ends in its own full stop, and those places add only line breaks.
const char kSummary[] =
    "Drives a VM manager from the shell: reads the inventory; creates, powers, clones and "
    "deletes VMs; creates, maps and deletes disks; adds and removes network cards; checks MAC "
    "addresses.";

// One exit status and what it tells the caller. Help, markdown and man page print the table in its
// own order and put no punctuation after the meaning.
struct Status {
  int code;
  const char* meaning;
};

// As the handlers return them (ExitCode in Session.h).
const Status kStatuses[] = {
    {kOk, "done; for nic check-mac: the address is free"},
    {kRefused,
     "the manager refused, a job failed, or an object was not found (the reason is printed); "
     "for nic check-mac: the address is in use"},
    {kUsage,
     "usage error, nothing was sent: an unknown or missing option, no password, a CA file or "
     "other local file that cannot be used"},
    {kNoConnection,
     "cannot connect to the manager or authenticate, or lost it mid-command (the outcome of "
     "a change is then unknown)"},
    {kInterrupted, "interrupted by Ctrl-C; a change already sent goes on on the manager"},
};

// A chapter of prose that the markdown and the man page share. Markdown gets the text as it stands
// and the man page gets it through Roff(), so markup of either format would show up as plain
// characters in the other.
struct Section {
  std::string title;
  std::string text;  // paragraphs separated by blank lines
};

const std::vector<Section>& Sections() {
  // Joined at run time because the first text takes in kIdForms and kDiskNote; the std::string at
  // its head is what lets + join the literals to them.
  static const std::vector<Section> sections = {
      {"Naming objects",
       std::string("A command's own object is named by its name or its id (the first argument), "
                   "or by --id ID. An argument that reads as an id of the object's type is taken "
                   "as its id (") +
           kIdForms +
           "), any other as a name; so the ids that -q prints name their objects again. Other "
           "objects are named by --KEY NAME or by --KEY-id ID (--vm web01, --vm-id 0004fb...); "
           "a --KEY that reads as an id is taken as the id, by the same rule. A "
           "name must match exactly; an id is the manager's id of the object. " +
           kDiskNote},
      {"Sizes",
       "Sizes are read in binary units: 512B, 512M, 10G, 1T (B, K, M, G, T, P, with or "
       "without a trailing B, in any case). A bare number is in the unit the option says: "
       "bytes for disk create --size, MiB for vm create --memory. Sizes are shown in the same "
       "units, always with their unit (10G is 10 GiB, 512B is 512 bytes); in --json, disk sizes "
       "are bytes and VM memory is MiB, as the library holds them."},
      {"Output",
       "Tables for people; a column blank in every row is left out, and a network card's "
       "name is shown only when it has one of its own (the manager names a card after its MAC "
       "otherwise). --json prints one JSON document per command (records as the "
       "library holds them) for scripts, one shape per noun whatever the flags: a member "
       "named ...Ids is always a list of references ({type, value, uri, name}), the records a "
       "flag reads in full go in a member of their own (virtualNics, vmDiskMappings, servers, "
       "vms), members not read are left out, and an absent reference is null. -q prints ids "
       "only, one a line: of every object a list shows, of the object a show shows, or of what a "
       "command made. -v shows the "
       "library's log on standard error, -vv with detail lines; --log-file FILE writes it to a "
       "file. While a job runs, a terminal shows a progress line; output that is not a "
       "terminal gets only the result."},
      {"What is hidden and bounded",
       "Every text from the manager is shown with its secrets hidden (the password in every "
       "form the library knows, the Basic credentials, session cookies) and its control "
       "characters escaped: C0 controls, DEL and C1 controls as \\xHH or \\u00HH, and the "
       "bidirectional controls U+202A to U+202E and U+2066 to U+2069 (which make a name display "
       "as another) as \\u202e and the like, in tables, fields, trees and the progress line. "
       "--json writes the same controls as \\uXXXX escapes and keeps every text whole. A "
       "table cell, a field's value or a name in a tree longer than 64 characters is cut and "
       "ends in an ellipsis, so that one long name cannot widen every row or fill the screen; "
       "--wide shows each whole. Not escaped: other "
       "invisible or look-alike characters (zero-width spaces, letters of other scripts that "
       "look like Latin ones).\n\n"
       "A list answer may hold at most nOracleVMMaxListElements array elements (250000 by "
       "default); a larger one fails with an error naming the setting. Should memory run out "
       "all the same, the command says so and exits with 1. --log-file FILE is opened without "
       "following a symbolic link and created readable by its owner only; a path that is no "
       "regular file of the user running ovmctl is refused (exit 2)."},
      {"Jobs",
       "Every change is a job on the manager, and ovmctl waits for it to end. When it stops "
       "waiting first (it lost the manager, Ctrl-C, or the job outlived --job-timeout-mins), "
       "the job goes on, and the message ends with Next: ovmctl job wait ID, which takes up "
       "the wait from any shell, with the exit status of the job's outcome; ovmctl job abort "
       "ID asks the manager to stop it. ovmctl job list shows what runs."},
      {"Connecting",
       "The password comes from OVM_PASSWORD, from --password-file FILE, or from a prompt "
       "without echo on a terminal; never from the command line. The manager's certificate is "
       "trusted with --ca-file FILE (or OVM_CA_FILE), or by its public key's pin with --pin; "
       "ovmctl manager cert prints both for you to check. The password file, the CA file and "
       "the settings file, and every folder above them, must belong to you or root and be "
       "writable by no one else, or they are refused. Settings of section Morvant in the "
       "file OVM_SETTINGS_FILE names apply too; a file that cannot be read, or that has no such "
       "section, is a warning. --sim starts the simulator in-process with its default site, "
       "and every command works without a manager; --sim-state FILE keeps its inventory "
       "across commands.\n\nA run keeps its manager session for the next one: its cookies, "
       "never the password, in $XDG_CACHE_HOME/ovmctl (or ~/.cache/ovmctl), a folder only the "
       "user may enter, one file per manager and user; the next run uses it while the manager "
       "accepts it and logs in anew when it does not. --no-session-cache keeps none, and "
       "ovmctl logout forgets it. The bash completion offers the names of VMs, disks, "
       "repositories, pools, servers and networks: those the last list showed, or read from "
       "the manager when the password is in OVM_PASSWORD or a --password-file (it never "
       "prompts). A name is offered quoted for the shell, as text that runs nothing; a name "
       "that holds a secret, a control character or a bidirectional mark, or that begins "
       "with '-' (ovmctl would read it as an option), is offered by its id instead."},
  };
  return sections;
}

// Fills up with blanks on the right. A text as long as the width or longer comes back unchanged;
// without the comparison the unsigned subtraction would wrap to a huge count.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// Puts the alias before the name and the value's name after it: alias -x, name --xyz and value
// FILE give "-x, --xyz FILE". An absent alias or value is an empty string, not a null pointer,
// since the first character is read without a check.
std::string GlobalOptionText(const GlobalOptionDef& def) {
  std::string text = def.name;
  if (*def.alias != '\0') text = std::string(def.alias) + ", " + text;
  if (*def.valueName != '\0') text += std::string(" ") + def.valueName;
  return text;
}

// For "a\n\nb" the first round finds the break at 1, stores "a" and goes on at 3; the second finds
// none, stores "b" and moves past the end. An empty text gives no paragraphs, and a break at the
// very end adds no empty one.
std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    paragraphs.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return paragraphs;
}

// ---- markdown ----

std::string Code(const std::string& text) { return "`" + text + "`"; }

// A table cell: no bar or line break of its own.
std::string Cell(std::string text) {
  // A bar would end the cell and a line break would end the row, so "a|b" becomes "a\|b" and a
  // break becomes a blank.
  std::string cell;
  for (char c : text) {
    if (c == '|') {
      cell += "\\|";
    } else {
      cell += c == '\n' ? ' ' : c;
    }
  }
  return cell;
}

// Goes through the nouns and, under each, the commands that belong to it, so the page follows the
// order of Nouns() and not the order in which commands were added.
void WriteMarkdown(std::ostream& out) {
  out << "<!-- Written by `ovmctl --generate-reference markdown` from the command tables; "
         "edit those, not this file. -->\n\n"
      << "# ovmctl\n\n"
      << kSummary << "\n\n```\novmctl [global options] NOUN VERB [arguments]\n```\n\n"
      << "`ovmctl help`, `ovmctl help NOUN` and `ovmctl help NOUN VERB` (or `--help` at any of "
         "those places) print the same help as this page.\n\n";
  for (const Section& section : Sections()) {
    out << "## " << section.title << "\n\n";
    for (const std::string& paragraph : Paragraphs(section.text)) out << paragraph << "\n\n";
  }
  out << "## Global options\n\n| Option | |\n|---|---|\n";
  for (const GlobalOptionDef& def : GlobalOptionTable()) {
    out << "| " << Code(GlobalOptionText(def)) << " | " << Cell(def.help) << " |\n";
  }
  out << "\n## Exit status\n\n| Status | Meaning |\n|---|---|\n";
  for (const Status& status : kStatuses) {
    out << "| " << status.code << " | " << Cell(status.meaning) << " |\n";
  }
  out << "\n## Commands\n";
  for (const Noun& noun : Nouns()) {
    out << "\n### " << noun.name << "\n\n" << noun.summary << ".\n";
    for (const Command& command : Commands()) {
      // A command whose noun is not in Nouns() matches in no round and so does not appear on the
      // page. The man page walks the commands directly and has to skip hidden ones itself.
      if (command.noun != noun.name) continue;
      out << "\n#### " << Code(CommandName(command)) << "\n\n"
          << "```\n"
          << Synopsis(command) << "\n```\n\n"
          << command.summary << ".\n";
      if (!command.notes.empty()) out << "\n" << command.notes << "\n";
      const std::vector<OptionDef> options = AllOptions(command);
      // Without options the table's head is not written either, so no empty table is left behind.
      if (options.empty()) continue;
      out << "\n| Option | |\n|---|---|\n";
      for (const OptionDef& def : options) {
        out << "| " << Code(OptionText(def)) << " | " << Cell(OptionHelp(options, def)) << " |\n";
      }
    }
  }
}

// ---- man page ----

// roff text: backslashes and hyphens escaped, no line starting a request.
std::string Roff(const std::string& text) {
  // Works on one character at a time, so an escape it has added is not escaped again: "a-b"
  // becomes "a\-b". Text must pass through here once only, because a second pass would turn the
  // added backslashes into visible ones.
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be typeset as a typographic one; the escaped form keeps options such as
      // --json fit to be copied and searched for.
      escaped += "\\-";
    } else {
      escaped += c;
    }
    // \& prints nothing and has no width. Put at the start of every following line, it keeps a dot
    // or an apostrophe there from being read as a request: "a\n.b" becomes "a\n\&.b".
    if (c == '\n') escaped += "\\&";
  }
  // The loop guards only lines that follow a break, so the first line is dealt with here. The
  // other lines need no test, as they get the mark whatever they begin with.
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
  return escaped;
}

// Requests count only at the start of a line, so every piece of text written here ends its line
// before the next request. The date field of .TH is left empty, so the page changes only when its
// texts or tables do.
void WriteMan(std::ostream& out) {
  out << ".TH OVMCTL 1 \"\" \"ovmctl\" \"User Commands\"\n"
      << ".SH NAME\novmctl \\- drive a VM manager from the shell\n"
      << ".SH SYNOPSIS\n.B ovmctl\n[global options] NOUN VERB [arguments]\n"
      << ".SH DESCRIPTION\n"
      << Roff(kSummary) << "\n";
  for (const Section& section : Sections()) {
    out << ".SS " << Roff(section.title) << "\n";
    for (const std::string& paragraph : Paragraphs(section.text)) {
      out << ".PP\n" << Roff(paragraph) << "\n";
    }
  }
  out << ".SH OPTIONS\n";
  for (const GlobalOptionDef& def : GlobalOptionTable()) {
    out << ".TP\n.B " << Roff(GlobalOptionText(def)) << "\n" << Roff(def.help) << "\n";
  }
  out << ".SH COMMANDS\n";
  for (const Command& command : Commands()) {
    // Hidden commands still run, since FindCommand returns them, but the page does not mention
    // them.
    if (command.hidden) continue;
    out << ".SS " << Roff(CommandName(command)) << "\n"
        << ".B " << Roff(Synopsis(command)) << "\n.PP\n"
        << Roff(command.summary) << ".\n";
    if (!command.notes.empty()) out << ".PP\n" << Roff(command.notes) << "\n";
    const std::vector<OptionDef> options = AllOptions(command);
    for (const OptionDef& def : options) {
      out << ".TP\n.B " << Roff(OptionText(def)) << "\n" << Roff(OptionHelp(options, def)) << "\n";
    }
  }
  out << ".SH EXIT STATUS\n";
  for (const Status& status : kStatuses) {
    out << ".TP\n.B " << status.code << "\n" << Roff(status.meaning) << "\n";
  }
  // This part is written by hand and taken from no table, so a new environment variable has to be
  // added here as well. The literals are roff already and do not go through Roff().
  out << ".SH ENVIRONMENT\n"
      << ".TP\n.B OVM_HOST, OVM_USER, OVM_PASSWORD\nthe manager, the user and the password\n"
      << ".TP\n.B OVM_CA_FILE, OVM_INSECURE\nthe certificate to trust; 1 to verify none\n"
      << ".TP\n.B OVM_SETTINGS_FILE\nthe library's settings file, section Morvant\n"
      << ".SH SEE ALSO\n.BR ovmsim (1)\n";
}

// ---- bash completion ----

std::string Words(const std::vector<std::string>& words) {
  // The result lands in double-quoted strings of the bash script, where blanks separate the
  // entries. An entry must therefore hold no blank of its own.
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// The kinds of object whose names the completion offers, by the word the
// tables name them with (a command's object, a positional, an option's
// value or its Ref key).
std::string NameKind(const std::string& word) {
  // Both spellings are listed because callers pass two sorts of word: upper case from an
  // argument's or a value's name, lower case from an option's group. "DISK..." is the form that
  // takes several disks. Any other word, such as SIZE, gives an empty string, which callers read
  // as no names to offer.
  static const std::pair<const char*, const char*> kinds[] = {
      {"VM", "vm"},           {"vm", "vm"},           {"POOL", "pool"}, {"pool", "pool"},
      {"SERVER", "server"},   {"server", "server"},   {"REPO", "repo"}, {"repo", "repo"},
      {"NETWORK", "network"}, {"network", "network"}, {"DISK", "disk"}, {"DISK...", "disk"}};
  for (const auto& kind : kinds) {
    if (word == kind.first) return kind.second;
  }
  return "";
}

void WriteBash(std::ostream& out) {
  std::vector<std::string> globals, globalValues, nouns, fileOptions;
  for (const GlobalOptionDef& def : GlobalOptionTable()) {
    globals.push_back(def.name);
    if (*def.alias != '\0') globals.push_back(def.alias);
    if (*def.valueName != '\0') globalValues.push_back(def.name);
    if (std::string(def.valueName) == "FILE") fileOptions.push_back(def.name);
  }
  for (const Noun& noun : Nouns()) nouns.push_back(noun.name);
  for (const Command& command : Commands()) {
    for (const OptionDef& def : command.options) {
      if (def.valueName == "FILE") fileOptions.push_back(def.name);
    }
  }
  // Several commands may share an option. std::unique drops only neighbours that are equal, so the
  // list has to be sorted first.
  std::sort(fileOptions.begin(), fileOptions.end());
  fileOptions.erase(std::unique(fileOptions.begin(), fileOptions.end()), fileOptions.end());
  // Options whose value names an object: --vm NAME, --exclude-disk DISK.
  std::map<std::string, std::string> nameOptions;
  for (const Command& command : Commands()) {
    for (const OptionDef& def : command.options) {
      // A value called NAME does not tell what it names, so the option's group is asked: the group
      // vm gives the kind vm. With any other value the word itself decides, so DISK gives disk.
      const std::string kind =
          def.valueName == "NAME" ? NameKind(def.group) : NameKind(def.valueName);
      // The script looks at the option alone, not at the command it follows. There is one kind for
      // each option name, and where commands differ the last one in the table wins.
      if (!kind.empty()) nameOptions[def.name] = kind;
    }
  }
  // Options whose value is neither a name nor a file (--id ID, --size SIZE):
  // nothing to offer, and no object's name either.
  std::vector<std::string> otherValues;
  for (const Command& command : Commands()) {
    for (const OptionDef& def : AllOptions(command)) {
      // nameOptions has to be complete before this test, hence the separate pass. A NAME whose
      // group is no known kind ends up here too, beside values such as SIZE.
      if (!def.valueName.empty() && def.valueName != "FILE" && nameOptions.count(def.name) == 0) {
        otherValues.push_back(def.name);
      }
    }
  }
  std::sort(otherValues.begin(), otherValues.end());
  otherValues.erase(std::unique(otherValues.begin(), otherValues.end()), otherValues.end());

  // The script first sorts the words before the cursor. Options ahead of the noun go to glob, with
  // their values, and words without a dash go to pos. glob is passed on to the __complete call, so
  // names are read with the global options already typed. The list in values has a blank at both
  // ends, so that only a whole word matches it. After help, pos is shifted by one, which puts noun
  // and verb where they are without it.
  out << "# bash completion for ovmctl; written by `ovmctl --generate-reference bash`.\n"
      << "_ovmctl() {\n"
      << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      << "  local values=\" " << Words(globalValues) << " \"\n"
      << "  local pos=() glob=() help=\"\" words=\"\" kind=\"\" key i word\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    word=\"${COMP_WORDS[i]}\"\n"
      << "    if [[ ${#pos[@]} -eq 0 && $values == *\" $word \"* ]]; then\n"
      << "      glob+=(\"$word\" \"${COMP_WORDS[i+1]}\")\n"
      << "      ((i++))\n"
      << "    elif [[ $word != -* ]]; then\n"
      << "      pos+=(\"$word\")\n"
      << "    elif [[ ${#pos[@]} -eq 0 ]]; then\n"
      << "      glob+=(\"$word\")\n"
      << "    fi\n"
      << "  done\n"
      << "  # Object names from the manager: what the last list showed, or a read\n"
      << "  # when a password needs no prompt; never a prompt.\n"
      << "  _ovmctl_names() { \"${COMP_WORDS[0]}\" \"${glob[@]}\" __complete \"$1\" 2>/dev/null "
         "</dev/null; }\n"
      << "  # The names as candidates: read line by line and matched as plain text,\n"
      << "  # never expanded (a name may hold $(...), backticks or a glob), and\n"
      << "  # quoted as the word being typed is: after an opening quote the name\n"
      << "  # as it is when that quote holds it, else escaped with %q.\n"
      << "  _ovmctl_offer() {\n"
      << "    local typed=\"$cur\" open=\"\" plain=\"\" name quoted c j\n"
      << "    case \"$typed\" in\n"
      << "      \\'*) open=\"'\"; plain=\"${typed:1}\"; plain=\"${plain%\\'}\" ;;\n"
      << "      \\\"*) open='\"'; typed=\"${typed:1}\"; typed=\"${typed%\\\"}\" ;;\n"
      << "    esac\n"
      << "    if [[ $open != \"'\" ]]; then\n"
      << "      for ((j = 0; j < ${#typed}; j++)); do\n"
      << "        c=\"${typed:j:1}\"\n"
      << "        if [[ $c == \\\\ && ( -z $open || ${typed:j+1:1} == [\\\\\\\"\\$\\`] ) ]]; then\n"
      << "          ((j++))\n"
      << "          c=\"${typed:j:1}\"\n"
      << "        fi\n"
      << "        plain+=\"$c\"\n"
      << "      done\n"
      << "    fi\n"
      << "    COMPREPLY=()\n"
      << "    while IFS= read -r name; do\n"
      << "      [[ -n $name && $name == \"$plain\"* ]] || continue\n"
      << "      if [[ $open == \"'\" ]]; then\n"
      << "        [[ $name == *\\'* ]] && continue\n"
      << "        quoted=\"$name\"\n"
      << "      elif [[ -n $open ]]; then\n"
      << "        [[ $name == *[\\\\\\\"\\$\\`!]* ]] && continue\n"
      << "        quoted=\"$name\"\n"
      << "      else\n"
      << "        printf -v quoted %q \"$name\"\n"
      << "      fi\n"
      << "      COMPREPLY+=(\"$quoted\")\n"
      << "    done < <(_ovmctl_names \"$1\")\n"
      << "  }\n"
      << "  if [[ ${pos[0]} == help ]]; then\n"
      << "    help=yes\n"
      << "    pos=(\"${pos[@]:1}\")\n"
      << "  fi\n"
      << "  case \"$prev\" in\n";
  std::string files;
  // The bar separates the patterns of one case arm, so all options that take a file share a single
  // arm. The filenames setting lets readline treat the candidates as paths, with a slash after a
  // folder.
  for (const std::string& option : fileOptions) files += (files.empty() ? "" : "|") + option;
  out << "    " << files << ")\n"
      << "      compopt -o filenames 2>/dev/null\n"
      << "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
      << "      return\n"
      << "      ;;\n";
  // These arms come after the one for files, and bash runs the first arm that matches: an option
  // name that takes a file in one command and an object in another completes files.
  for (const auto& option : nameOptions) {
    out << "    " << option.first << ")\n"
        << "      _ovmctl_offer " << option.second << "\n"
        << "      return\n"
        << "      ;;\n";
  }
  std::string others;
  for (const std::string& option : otherValues) others += (others.empty() ? "" : "|") + option;
  // The arm returns with no candidates. Without it the script would go on and offer verbs, options
  // or object names where a size or an id is expected.
  out << "    " << others << ")\n"
      << "      return\n"
      << "      ;;\n";
  // With no noun typed yet, a dash brings the global options and anything else the nouns, with
  // help in front. After help neither the options nor a second help are offered.
  out << "  esac\n"
      << "  if [[ ${#pos[@]} -eq 0 ]]; then\n"
      << "    if [[ $cur == -* && -z $help ]]; then\n"
      << "      words=\"" << Words(globals) << "\"\n"
      << "    elif [[ -z $help ]]; then\n"
      << "      words=\"help " << Words(nouns) << "\"\n"
      << "    else\n"
      << "      words=\"" << Words(nouns) << "\"\n"
      << "    fi\n"
      << "  else\n"
      << "    key=\"${pos[0]} ${pos[1]}\"\n"
      << "    case \"${pos[0]}\" in\n";
  for (const Noun& noun : Nouns()) {
    std::vector<std::string> verbs;
    bool ownCommand = false;
    for (const Command& command : Commands()) {
      if (command.noun != noun.name) continue;
      // One command without a verb is enough to treat the whole noun as a command of its own, and
      // its verbs are then not offered.
      ownCommand = ownCommand || command.verb.empty();
      if (!command.verb.empty()) verbs.push_back(command.verb);
    }
    out << "      " << noun.name << ")\n";
    if (ownCommand) {
      // Such a command is entered further down under its noun and a single blank. For "recover x"
      // the key would be "recover x" and miss that entry, so it is set back to "recover ".
      out << "        key=\"" << noun.name << " \"\n";
    } else {
      // Verbs are offered only while the noun stands alone. Once a verb is there, words stays
      // empty, and that is what lets the lookup of options below take place.
      out << "        [[ ${#pos[@]} -eq 1 ]] && words=\"" << Words(verbs) << "\"\n";
    }
    out << "        ;;\n";
  }
  // Runs only when no verbs were put into words, and not after help, where nothing but a noun and
  // a verb is completed.
  out << "    esac\n"
      << "    if [[ -z $words && -z $help ]]; then\n"
      << "      case \"$key\" in\n";
  for (const Command& command : Commands()) {
    if (command.hidden) continue;
    std::vector<std::string> names;
    for (const OptionDef& def : AllOptions(command)) names.push_back(def.name);
    names.push_back("--help");
    // The object is the argument right after noun and verb, so its names are offered only while
    // pos holds exactly those two words. A command without an object falls back on its positional,
    // whose names are offered at every later place. An empty kind adds nothing to the arm.
    const std::string kind = NameKind(command.object.empty() ? command.positional : command.object);
    out << "        \"" << command.noun << " " << command.verb << "\") words=\"" << Words(names)
        << "\""
        << (kind.empty()             ? ""
            : command.object.empty() ? "; kind=" + kind
                                     : "; [[ ${#pos[@]} -eq 2 ]] && kind=" + kind)
        << " ;;\n";
  }
  // A word that begins with a dash skips the names, so options can still be completed. compgen -W
  // expands the list it is given, so only words from the tables go there; names read from the
  // manager take the way through _ovmctl_offer, which matches them as plain text.
  out << "      esac\n"
      << "      if [[ -n $kind && $cur != -* ]]; then\n"
      << "        _ovmctl_offer \"$kind\"\n"
      << "        return\n"
      << "      fi\n"
      << "    fi\n"
      << "  fi\n"
      << "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      << "}\n"
      << "complete -F _ovmctl ovmctl\n";
}

}  // namespace

// The order here is the order in the help, the markdown page and the completion. The summaries
// have no closing full stop, because markdown adds one and the help prints them bare. A noun
// listed here also needs its commands in Commands(), or its help shows no verbs.
const std::vector<Noun>& Nouns() {
  static const std::vector<Noun> nouns = {
      {"manager", "the manager itself, and its certificate"},
      {"tree", "the site at a glance: pools, servers, VMs and their disks"},
      {"pool", "server pools"},
      {"server", "servers"},
      {"vm", "virtual machines: inventory, create, power, delete, clone"},
      {"clonedef", "clone definitions, the steps of a customized clone"},
      {"repo", "repositories"},
      {"fs", "file systems"},
      {"network", "networks"},
      {"disk", "virtual disks: inventory, create, delete, map, unmap"},
      {"nic", "virtual network cards: list, add, remove, MAC address check"},
      {"recover", "finish or undo what a workflow cut short left behind"},
      {"job", "the manager's jobs: list, show, wait for, abort"},
      {"capture", "the whole inventory as a seed for ovmsim, to test against a copy of a site"},
      {"logout", "forget the session kept for the next run"},
  };
  return nouns;
}

const std::vector<Command>& Commands() {
  // Filled once, on the first call, and const from then on, so the pointers FindCommand returns
  // stay valid. The Add functions must not call Commands() themselves, directly or through
  // FindCommand, as that would enter this initialisation again while it runs. Their order decides
  // the order of the man page and which command is found first.
  static const std::vector<Command> commands = [] {
    std::vector<Command> all;
    AddInventoryCommands(all);
    AddVmCommands(all);
    AddDiskCommands(all);
    AddRecoverCommands(all);
    AddJobCommands(all);
    AddCaptureCommand(all);
    AddLogoutCommand(all);
    AddCompleteCommand(all);
    return all;
  }();
  return commands;
}

bool KnownNoun(const std::string& noun) {
  for (const Noun& known : Nouns()) {
    if (noun == known.name) return true;
  }
  // Hidden commands have no entry in Nouns(). With an empty verb FindCommand returns only a
  // command that has no verb itself, so a hidden command is known here by its noun alone.
  const Command* command = FindCommand(noun, "");
  return command != nullptr && command->hidden;
}

const Command* FindCommand(const std::string& noun, const std::string& verb) {
  for (const Command& command : Commands()) {
    // A command with an empty verb matches any second word, because that word is then its
    // argument: ("recover", "x") finds recover. The first match wins, so a verbless command placed
    // before others of the same noun would hide them. Null means that nothing matched.
    if (command.noun == noun && (command.verb.empty() || command.verb == verb)) return &command;
  }
  return nullptr;
}

// Joins the verbs in table order, with a comma only between entries. A noun without commands gives
// an empty string.
std::string VerbList(const std::string& noun) {
  std::string verbs;
  for (const Command& command : Commands()) {
    if (command.noun != noun) continue;
    if (!verbs.empty()) verbs += ", ";
    verbs += command.verb;
  }
  return verbs;
}

void PrintGlobalHelp(std::ostream& out) {
  out << "usage: ovmctl [global options] NOUN VERB [arguments]\n\n" << kSummary << "\n";
  std::string group;
  size_t width = 0;
  // The widest option is measured over all groups before anything is printed, so the help texts
  // line up in one column across the headings.
  for (const GlobalOptionDef& def : GlobalOptionTable()) {
    width = std::max(width, GlobalOptionText(def).size());
  }
  for (const GlobalOptionDef& def : GlobalOptionTable()) {
    // A heading is printed whenever the group changes from one entry to the next. Options of one
    // group must therefore stand together in the table, or their heading appears twice.
    if (group != def.group) {
      group = def.group;
      out << "\n" << group << ":\n";
    }
    out << "  " << Padded(GlobalOptionText(def), width + 2) << def.help << "\n";
  }
  out << "\nExit status:\n";
  for (const Status& status : kStatuses)
    out << "  " << status.code << "  " << status.meaning << "\n";
  out << "\nNouns (ovmctl help NOUN lists the verbs of one):\n";
  // The width of 10 fits the longest noun, clonedef, with its 8 letters and two blanks after it. A
  // noun of 10 letters or more would run into its summary.
  for (const Noun& noun : Nouns()) out << "  " << Padded(noun.name, 10) << noun.summary << "\n";
  out << "\nExamples:\n"
         "  ovmctl --sim tree\n"
         "  OVM_PASSWORD=... ovmctl --host manager.example.com --ca-file manager.pem vm list\n"
         "  ovmctl vm clone web01 --name web01-copy --exclude-disk web01-data1\n"
         "\nThe whole reference: man ovmctl, or docs/ovmctl.md.\n";
}

// Expects a noun that the caller has checked: one missing from Nouns() is printed with an empty
// summary.
void PrintNounHelp(const std::string& noun, std::ostream& out) {
  std::string summary;
  for (const Noun& known : Nouns()) {
    if (noun == known.name) summary = known.summary;
  }
  out << "usage: ovmctl [global options] " << noun << " VERB [arguments]\n\n"
      << noun << ": " << summary << "\n\nVerbs:\n";
  // Only the verbs of this noun count for the width, so a long verb elsewhere does not push the
  // column out.
  size_t width = 0;
  for (const Command& command : Commands()) {
    if (command.noun == noun) width = std::max(width, command.verb.size());
  }
  for (const Command& command : Commands()) {
    if (command.noun != noun) continue;
    out << "  " << Padded(command.verb, width + 2) << command.summary << "\n";
  }
  out << "\nRun ovmctl help " << noun << " VERB for the options of one.\n";
}

// False means the format is unknown, and nothing has been written then. True says only that a
// writer ran; whether the output arrived is told by the state of the stream.
bool WriteReference(const std::string& format, std::ostream& out) {
  if (format == "markdown") {
    WriteMarkdown(out);
  } else if (format == "man") {
    WriteMan(out);
  } else if (format == "bash") {
    WriteBash(out);
  } else {
    return false;
  }
  return true;
}

}  // namespace ovmctl
