// The command line of dirclient, dirserver and qcfg, read one way.
//
// Options are "--name value", "--name=value" or, for a flag, "--name"; they
// may stand before, between or after the operands, and "--" ends them (every
// later argument is an operand, even one that begins with "-"). A lone "-" is
// an operand (qcfg's standard output), and so is a negative number (-1,
// -0.5), unless it is a declared option. An option
// given twice keeps the last value. Every usage error goes to standard error
// in one wording,
//
//   TOOL: --tree needs a value
//   TOOL: unknown option '--x'
//   TOOL: unknown command 'frobnicate'
//   (TOOL --help shows the manual)
//
// and the program ends with exit status 2 (UsageError returns it).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ToolCommon {

constexpr int kExitUsage = 2;

struct OptionSpec {
    const char* name;   // with its dashes: "--tree"
    bool takesValue;    // false: a flag
    const char* alias;  // another spelling ("-h"), or nullptr
};

class CArgReader {
public:
    explicit CArgReader(std::vector<OptionSpec> options);

    // false with Error() set for an unknown option, a flag given a value or
    // an option without one.
    bool Parse(int argc, char** argv);

    bool Has(const std::string& name) const;
    // The value of an option that takes one; "" when it was not given.
    std::string Value(const std::string& name) const;
    const std::vector<std::string>& Operands() const { return m_operands; }
    const std::string& Error() const { return m_error; }

private:
    const OptionSpec* Find(const std::string& spelling) const;

    std::vector<OptionSpec> m_options;
    std::map<std::string, std::string> m_given;
    std::vector<std::string> m_operands;
    std::string m_error;
};

// Prints "TOOL: message" and the pointer to --help on standard error;
// returns kExitUsage.
int UsageError(const char* tool, const std::string& message);

// The --version text: "TOOL TOOLVERSION" and the library's version.
void PrintVersion(const char* tool, const char* toolVersion, const char* libraryNote);
const char* LibraryVersion();

// Writes to standard output. The tools write their output through it: a
// failed write keeps its reason (errno at that moment) for
// FinishStandardOutput, which later calls may no longer show.
void WriteStandardOutput(const std::string& text);

// Flushes standard output and tells whether everything written reached it
// (a full disk or /dev/full fails here, not silently). On failure prints
// "TOOL: the standard output cannot be written: REASON" on standard error:
// the reason of the failed flush or of the first failed WriteStandardOutput,
// else "write error".
bool FinishStandardOutput(const char* tool);

}  // namespace ToolCommon
