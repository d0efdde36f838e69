// sim_process.h: runs a host program as a subprocess on scripted input, in a folder of its own,
// and gives back its exit status and every byte it wrote; builds and reads flash image files.
#ifndef TOLVANE_TESTS_APP_SIM_PROCESS_H
#define TOLVANE_TESTS_APP_SIM_PROCESS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "inc/board.h"

struct ProcessResult {
    int iStatus;       // the exit status; -1 if the process was killed or timed out
    std::string sOut;  // standard output, byte for byte
    std::string sErr;  // standard error
};

// Runs sProgram with vArgs in sDir, standard input read from sInput, the environment given plus
// vEnv ("NAME=value"). Kills it after a few seconds.
ProcessResult RunProcess(const std::string &sProgram, const std::vector<std::string> &vArgs,
                         const std::string &sInput, const std::string &sDir,
                         const std::vector<std::string> &vEnv = {});

// Runs sProgram with vArgs in sDir as a person at a terminal would: standard input is a new
// pseudo-terminal, standard output and error are files. Once the program has written sReady to
// standard output (it has set its terminal up by then), the keys are typed, then Ctrl-]. Kills it
// after a few seconds.
ProcessResult RunOnTerminal(const std::string &sProgram, const std::vector<std::string> &vArgs,
                            const std::string &sKeys, const std::string &sReady,
                            const std::string &sDir);

// A whole flash image, erased, with words set where a test needs them.
class FlashImage {
public:
    explicit FlashImage(uint32_t ulSize = BOARD_FLASH_SIZE) : m_vBytes(ulSize, 0xFF) {}

    FlashImage &word(uint32_t ulAddr, uint32_t ulValue);
    uint32_t word(uint32_t ulAddr) const;
    const std::vector<uint8_t> &bytes() const { return m_vBytes; }

    void save(const std::string &sPath) const;
    static FlashImage load(const std::string &sPath);

    // One line for each word that differs from sExpected; empty when the images are equal.
    std::string diff(const FlashImage &sExpected) const;

private:
    std::vector<uint8_t> m_vBytes;
};

std::string ReadFile(const std::string &sPath);

#endif // TOLVANE_TESTS_APP_SIM_PROCESS_H
