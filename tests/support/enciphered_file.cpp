/*
 * Writes the XML to a temporary file next to the target, lets a child program turn it into the
 * target, and deletes the temporary file whatever the exit code.
 */
#include "tests/support/enciphered_file.h"

#include <unistd.h>

#include <fstream>

#include "tests/support/child_process.h"

namespace QorvaTest {

std::string EncipherWithQcfg(const std::string& qcfgPath, const std::string& xml,
                             const std::string& target) {
    const std::string source = target + ".xml";
    {
        // The inner scope closes the stream, so the text is flushed before the child opens the
        // file.
        std::ofstream file(source, std::ios::binary | std::ios::trunc);
        file << xml;
        if (!file)
            return "cannot write " + source;
    }
    ChildProcess qcfg;
    if (!qcfg.Start({qcfgPath, "encrypt", source, target}))
        return "cannot start qcfg";
    int code = qcfg.Wait();
    unlink(source.c_str());
    return code == 0 ? "" : "qcfg failed with " + std::to_string(code);
}

}  // namespace QorvaTest
