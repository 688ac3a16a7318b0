// The command-line table: which switch runs with which argument, the exit status, and what
// goes to standard output and to standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

// A stream the test reads back after the run.
class CapturedStream {
public:
    // std::tmpfile opens an anonymous update file that is removed when it is closed, so each case
    // gets fresh, empty streams and leaves no files behind.
    CapturedStream() : m_file(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(m_file); }
    // Copying is deleted because two copies would each fclose the same FILE in their destructors.
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    FILE* Get() { return m_file; }
    // Flushes pending writes, rewinds to the start and reads 512-byte chunks until fread returns
    // 0, so the result holds everything written so far, however long.
    std::string Text() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        char buffer[512];
        for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), m_file)) > 0;) {
            text.append(buffer, got);
        }
        return text;
    }

private:
    FILE* m_file;
};

// A program with a switch of each kind; every switch notes the argument it ran with.
struct RecordingProgram {
    // Stays without a value until some switch runs, which lets a case tell "no switch ran" apart
    // from "ran with an empty argument", as with --name= giving "".
    std::optional<std::string> ranWith;
    std::string ranName;
    // Both must be set before Run, since every recorded action writes its line to one of them.
    FILE* out = nullptr;
    FILE* err = nullptr;

    CCommandLine Make() {
        // Builds one action per switch; each captures this, so the program must outlive the
        // returned CCommandLine, which the single Run expression below ensures; a success status
        // writes to out, any other status writes to err.
        auto recorder = [this](const char* name, int status, const char* saying) {
            return [this, name, status, saying](const std::string& argument) {
                ranName = name;
                ranWith = argument;
                std::fputs(saying, status == kExitSuccess ? out : err);
                return status;
            };
        };
        // Each row gives the switch spellings, the argument placeholder ("" for none), the help
        // text and the action; the two-line help of --name is expected in kHelp as an indented
        // second line.
        return CCommandLine(
            "prog", "Does things.",
            {
                {{"-x", "--exact"}, "", "does x", recorder("x", kExitSuccess, "x done\n")},
                {{"--name"}, "NAME", "names it\nsecond line", recorder("name", kExitSuccess, "named\n")},
                {{"--fail"}, "", "fails", recorder("fail", kExitFailure, "prog: it broke: Boom\n")},
                {{"--pick"}, "N", "picks", recorder("pick", kExitUsage, "--pick: bad N\n")},
            });
    }
};

// Lists the switches in table order with -h added last; UsageLine must produce exactly this text.
const char* const kUsage = "Usage: prog [-x | --name NAME | --fail | --pick N | -h]\n";
const char* const kTry = "Try 'prog --help' for more information.\n";

// Expected standard error when the parser itself refuses the words, e.g. Refused("--name needs
// NAME") is "prog: --name needs NAME\n" followed by the usage line and the hint.
std::string Refused(const std::string& complaint) {
    return "prog: " + complaint + "\n" + kUsage + kTry;
}

// Every help text starts after a 16-character column, e.g. "  -x, --exact" (13 chars) plus three
// blanks, and the second line of --name is indented by 16 blanks.
const std::string kHelp =
    std::string(kUsage) +
    "\n"
    "Does things.\n"
    "\n"
    "  -x, --exact   does x\n"
    "  --name NAME   names it\n"
    "                second line\n"
    "  --fail        fails\n"
    "  --pick N      picks\n"
    "  -h, --help    print this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason goes to standard error), 2 wrong usage.\n";

struct Case {
    std::vector<std::string> args;  // after the program name
    bool handled;
    int status;
    const char* ran;  // switch that ran, "" for none
    std::string argument;
    std::string out;
    std::string err;
};

}  // namespace

// Only an empty argument list is left unhandled; one-letter switches match either case (-H, -X),
// "--name=disk=2" splits at the first '=', a usage status from an action gets the usage and hint
// appended, and any word after a complete switch is refused, even after --help.
TEST(CommandLine, EachArgumentListGivesItsStatusStreamsAndAction) {
    const Case cases[] = {
        {{}, false, kExitSuccess, "", "", "", ""},
        {{"--help"}, true, kExitSuccess, "", "", kHelp, ""},
        {{"-h"}, true, kExitSuccess, "", "", kHelp, ""},
        {{"-H"}, true, kExitSuccess, "", "", kHelp, ""},
        {{"-x"}, true, kExitSuccess, "x", "", "x done\n", ""},
        {{"-X"}, true, kExitSuccess, "x", "", "x done\n", ""},
        {{"--exact"}, true, kExitSuccess, "x", "", "x done\n", ""},
        {{"--name", "disk 1"}, true, kExitSuccess, "name", "disk 1", "named\n", ""},
        {{"--name=disk=2"}, true, kExitSuccess, "name", "disk=2", "named\n", ""},
        {{"--name="}, true, kExitSuccess, "name", "", "named\n", ""},
        {{"--fail"}, true, kExitFailure, "fail", "", "", "prog: it broke: Boom\n"},
        {{"--pick", "9"}, true, kExitUsage, "pick", "9", "", std::string("--pick: bad N\n") + kUsage + kTry},
        {{"--name"}, true, kExitUsage, "", "", "", Refused("--name needs NAME")},
        {{"--exact=1"}, true, kExitUsage, "", "", "", Refused("--exact takes no argument")},
        {{"-x=1"}, true, kExitUsage, "", "", "", Refused("unknown option '-x=1'")},
        {{"--bogus"}, true, kExitUsage, "", "", "", Refused("unknown option '--bogus'")},
        {{"-"}, true, kExitUsage, "", "", "", Refused("unknown option '-'")},
        {{"stray"}, true, kExitUsage, "", "", "", Refused("unexpected argument 'stray'")},
        {{""}, true, kExitUsage, "", "", "", Refused("unexpected argument ''")},
        {{"-x", "more"}, true, kExitUsage, "", "", "", Refused("unexpected argument 'more'")},
        {{"--name", "a", "b"}, true, kExitUsage, "", "", "", Refused("unexpected argument 'b'")},
        {{"--help", "-x"}, true, kExitUsage, "", "", "", Refused("unexpected argument '-x'")},
    };
    // Each case builds its own argv, streams and program, so output or recorded calls from one
    // case can never show in another.
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) {
            shown += " [" + arg + "]";
        }
        // Brackets around each word make an empty argument visible as "[]" in a failure message.
        SCOPED_TRACE("prog" + shown);
        std::vector<std::string> words = {"/usr/sbin/prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // word.data() gives the mutable char* that argv needs; the strings live in words until the
        // end of the loop body, past the Run call.
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        // A null entry ends argv as it does for main, but argc is words.size() and does not count
        // it.
        argv.push_back(nullptr);

        CapturedStream out;
        CapturedStream err;
        RecordingProgram program;
        program.out = out.Get();
        program.err = err.Get();
        CommandLineOutcome outcome =
            program.Make().Run(static_cast<int>(words.size()), argv.data(), out.Get(), err.Get());

        EXPECT_EQ(outcome.handled, c.handled);
        EXPECT_EQ(outcome.exitStatus, c.status);
        EXPECT_EQ(program.ranName, c.ran);
        // When no switch should have run, ranWith must have no value at all, not merely an empty
        // one.
        if (*c.ran != '\0') {
            EXPECT_EQ(program.ranWith, c.argument);
        } else {
            EXPECT_FALSE(program.ranWith.has_value());
        }
        EXPECT_EQ(out.Text(), c.out);
        EXPECT_EQ(err.Text(), c.err);
    }
}

TEST(CommandLine, UsageLineNamesEverySwitchOfTheTable) {
    RecordingProgram program;
    // A table with no switches still gets the built-in -h in its usage line.
    EXPECT_EQ(program.Make().UsageLine(), kUsage);
    CCommandLine bare("bare", "Nothing.", {});
    EXPECT_EQ(bare.UsageLine(), "Usage: bare [-h]\n");
}
