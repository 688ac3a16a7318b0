// The program's command line: a table of switches, one run of one switch, usage texts.
//
// One switch per run, as the program has always taken it: argv[1] names it, argv[2] is its
// argument when it takes one ("--name=value" works as well); anything more is a usage error.
// Names match without regard to letter case ("-I" is "-i"). "-h" and "--help" are built in.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Exit status of the program after a switch, the usual convention of command-line tools.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct CommandSwitch {
    std::vector<std::string> names;  // the first is the one the usage line shows
    std::string argumentName;        // empty when the switch takes no argument
    std::string help;                // one line for --help
    // Carries the switch out and returns the exit status. Returning kExitUsage (after
    // saying what was wrong on standard error) adds the short usage below that message.
    std::function<int(const std::string& argument)> run;
};

struct CommandLineOutcome {
    bool handled = false;  // false: no switch given, the caller goes on with its normal run
    int exitStatus = kExitSuccess;
};

class CCommandLine {
public:
    // `program` names the program in messages; `summary` is the paragraph --help shows
    // between the usage line and the switches.
    CCommandLine(std::string program, std::string summary, std::vector<CommandSwitch> switches);

    // Carries out the switch argv names. Usage and help go to `out`, every complaint to `err`.
    CommandLineOutcome Run(int argc, char** argv, FILE* out, FILE* err) const;

    // "Usage: PROGRAM [-v | -i | ... | --help]"
    std::string UsageLine() const;
    // The usage line, the summary, one line per switch and the exit statuses.
    std::string HelpText() const;

private:
    const CommandSwitch* Find(const std::string& name) const;
    int UsageError(FILE* err, const std::string& complaint) const;

    std::string m_program;
    std::string m_summary;
    std::vector<CommandSwitch> m_switches;
};
