/*
 * Runs one switch from a table against argv and builds the usage and help texts. The constructor
 * appends the built-in help entry. Run splits an inline "--name=value", looks the name up, checks
 * the argument count, then either prints HelpText or calls the switch's run. UsageError is the
 * single path for complaints and yields exit status 2.
 */
#include "CommandLine.h"

#include <strings.h>

#include <algorithm>
#include <utility>

namespace {

// The null run is how Run recognises this entry as the built-in help.
const CommandSwitch& HelpSwitch() {
    static const CommandSwitch help{{"-h", "--help"}, "", "print this help and exit", nullptr};
    return help;
}

// "-h, --help" or "--control CODE": the left column of the help text.
std::string SwitchColumn(const CommandSwitch& entry) {
    std::string column;
    for (const std::string& name : entry.names) {
        column += (column.empty() ? "" : ", ") + name;
    }
    if (!entry.argumentName.empty()) {
        column += " " + entry.argumentName;
    }
    return column;
}

}  // namespace

CCommandLine::CCommandLine(std::string program, std::string summary, std::vector<CommandSwitch> switches)
    : m_program(std::move(program)), m_summary(std::move(summary)), m_switches(std::move(switches)) {
    // Appended last, so help ends the usage line and help text, and Find, which returns the first
    // match, prefers a caller's switch with the same name.
    m_switches.push_back(HelpSwitch());
}

const CommandSwitch* CCommandLine::Find(const std::string& name) const {
    for (const CommandSwitch& entry : m_switches) {
        for (const std::string& candidate : entry.names) {
            // Letter case is ignored, so "--HELP" finds the help entry.
            if (strcasecmp(candidate.c_str(), name.c_str()) == 0) {
                return &entry;
            }
        }
    }
    return nullptr;
}

std::string CCommandLine::UsageLine() const {
    std::string line = "Usage: " + m_program + " [";
    for (size_t i = 0; i < m_switches.size(); ++i) {
        const CommandSwitch& entry = m_switches[i];
        // With "-v" and "--control CODE" this gives "Usage: prog [-v | --control CODE | -h]".
        line += (i == 0 ? "" : " | ") + entry.names.front();
        if (!entry.argumentName.empty()) {
            line += " " + entry.argumentName;
        }
    }
    return line + "]\n";
}

std::string CCommandLine::HelpText() const {
    // Width of the widest left column; "-h, --help" alone makes it 10.
    size_t width = 0;
    for (const CommandSwitch& entry : m_switches) {
        width = std::max(width, SwitchColumn(entry).size());
    }
    std::string text = UsageLine() + "\n" + m_summary + "\n\n";
    for (const CommandSwitch& entry : m_switches) {
        std::string column = SwitchColumn(entry);
        // A help of several lines continues under its first line.
        std::string help = entry.help;
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
            // The first help line starts at 2 + width + 3 = width + 5, so continuation lines are
            // indented by that much.
            help.insert(at + 1, std::string(width + 5, ' '));
        }
        // Padding every column to width + 3 lines up all help texts.
        text += "  " + column + std::string(width - column.size() + 3, ' ') + help + "\n";
    }
    text += "\nExit status: 0 done, 1 failed (the reason goes to standard error), 2 wrong usage.\n";
    return text;
}

int CCommandLine::UsageError(FILE* err, const std::string& complaint) const {
    if (!complaint.empty()) {
        fprintf(err, "%s: %s\n", m_program.c_str(), complaint.c_str());
    }
    fprintf(err, "%sTry '%s --help' for more information.\n", UsageLine().c_str(), m_program.c_str());
    return kExitUsage;
}

CommandLineOutcome CCommandLine::Run(int argc, char** argv, FILE* out, FILE* err) const {
    CommandLineOutcome outcome;
    // With no switch the outcome stays unhandled with status 0, so the caller goes on with its
    // normal run.
    if (argc <= 1) {
        return outcome;
    }
    outcome.handled = true;

    std::string given = argv[1];
    std::string name = given;
    std::string argument;
    bool argumentInline = false;
    // "--name=value" carries the argument in the same word; short switches never do.
    size_t equals = given.find('=');
    // Only words starting with "--" are split, so "-x=1" is looked up whole and reported as
    // unknown.
    if (given.rfind("--", 0) == 0 && equals != std::string::npos) {
        name = given.substr(0, equals);
        argument = given.substr(equals + 1);
        argumentInline = true;
    }

    const CommandSwitch* entry = Find(name);
    if (entry == nullptr) {
        outcome.exitStatus = UsageError(
            err,
            (given.empty() || given[0] != '-' ? "unexpected argument '" : "unknown option '") + given + "'");
        return outcome;
    }
    // Counts the argv words consumed: the program, the switch and, when separate, its argument.
    int used = 2;
    if (entry->argumentName.empty()) {
        if (argumentInline) {
            outcome.exitStatus = UsageError(err, name + " takes no argument");
            return outcome;
        }
    } else if (!argumentInline) {
        if (argc < 3) {
            outcome.exitStatus = UsageError(err, name + " needs " + entry->argumentName);
            return outcome;
        }
        argument = argv[2];
        used = 3;
    }
    if (argc > used) {
        outcome.exitStatus = UsageError(err, std::string("unexpected argument '") + argv[used] + "'");
        return outcome;
    }

    if (entry->run == nullptr) {  // the built-in help
        fputs(HelpText().c_str(), out);
        outcome.exitStatus = kExitSuccess;
        return outcome;
    }
    outcome.exitStatus = entry->run(argument);
    // The switch has already printed its own complaint; only the usage line is added.
    if (outcome.exitStatus == kExitUsage) {
        UsageError(err, "");
    }
    return outcome;
}
