// sim_process.cpp: subprocess runs with files for standard input, output and error.
#include "tests/app/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto kTimeout = std::chrono::seconds(20);

void WriteFile(const std::string &sPath, const std::string &sData)
{
    std::ofstream sFile(sPath, std::ios::binary | std::ios::trunc);
    sFile.write(sData.data(), static_cast<std::streamsize>(sData.size()));
    if (!sFile) {
        throw std::runtime_error("cannot write " + sPath);
    }
}

} // namespace

std::string ReadFile(const std::string &sPath)
{
    std::ifstream sFile(sPath, std::ios::binary);
    std::ostringstream sData;
    sData << sFile.rdbuf();
    return sData.str();
}

ProcessResult RunProcess(const std::string &sProgram, const std::vector<std::string> &vArgs,
                         const std::string &sInput, const std::string &sDir,
                         const std::vector<std::string> &vEnv)
{
    const std::string sIn = sDir + "/.stdin";
    const std::string sOut = sDir + "/.stdout";
    const std::string sErr = sDir + "/.stderr";
    WriteFile(sIn, sInput);

    std::vector<std::string> vArgv = {sProgram};
    vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
    std::vector<char *> vpcArgv;
    for (std::string &s : vArgv) {
        vpcArgv.push_back(s.data());
    }
    vpcArgv.push_back(nullptr);

    std::vector<std::string> vEnvironment;
    for (char **ppcEnv = environ; *ppcEnv; ppcEnv++) {
        vEnvironment.push_back(*ppcEnv);
    }
    vEnvironment.insert(vEnvironment.end(), vEnv.begin(), vEnv.end());
    std::vector<char *> vpcEnv;
    for (std::string &s : vEnvironment) {
        vpcEnv.push_back(s.data());
    }
    vpcEnv.push_back(nullptr);

    pid_t iPid = fork();
    if (iPid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (iPid == 0) {
        int iIn = open(sIn.c_str(), O_RDONLY);
        int iOut = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int iErr = open(sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (iIn < 0 || iOut < 0 || iErr < 0 || chdir(sDir.c_str()) != 0) {
            _exit(127);
        }
        dup2(iIn, 0);
        dup2(iOut, 1);
        dup2(iErr, 2);
        execve(sProgram.c_str(), vpcArgv.data(), vpcEnv.data());
        _exit(127);
    }

    int iWait = 0;
    auto sDeadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
        pid_t iDone = waitpid(iPid, &iWait, WNOHANG);
        if (iDone == iPid) {
            break;
        }
        if (std::chrono::steady_clock::now() > sDeadline) {
            kill(iPid, SIGKILL);
            waitpid(iPid, &iWait, 0);
            iWait = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ProcessResult sResult;
    sResult.iStatus = (iWait != -1 && WIFEXITED(iWait)) ? WEXITSTATUS(iWait) : -1;
    sResult.sOut = ReadFile(sOut);
    sResult.sErr = ReadFile(sErr);
    return sResult;
}

FlashImage &FlashImage::word(uint32_t ulAddr, uint32_t ulValue)
{
    for (int i = 0; i < 4; i++) {
        m_vBytes.at(ulAddr + i) = static_cast<uint8_t>(ulValue >> (8 * i));
    }
    return *this;
}

uint32_t FlashImage::word(uint32_t ulAddr) const
{
    uint32_t ulValue = 0;
    for (int i = 3; i >= 0; i--) {
        ulValue = (ulValue << 8) | m_vBytes.at(ulAddr + i);
    }
    return ulValue;
}

void FlashImage::save(const std::string &sPath) const
{
    WriteFile(sPath, std::string(m_vBytes.begin(), m_vBytes.end()));
}

FlashImage FlashImage::load(const std::string &sPath)
{
    std::string sData = ReadFile(sPath);
    FlashImage sImage(0);
    sImage.m_vBytes.assign(sData.begin(), sData.end());
    return sImage;
}

std::string FlashImage::diff(const FlashImage &sExpected) const
{
    if (m_vBytes.size() != sExpected.m_vBytes.size()) {
        return "the image holds " + std::to_string(m_vBytes.size()) + " bytes, expected " +
               std::to_string(sExpected.m_vBytes.size());
    }
    std::string sDiff;
    char pcLine[64];
    for (uint32_t ulAddr = 0; ulAddr + 4 <= m_vBytes.size(); ulAddr += 4) {
        if (word(ulAddr) != sExpected.word(ulAddr)) {
            snprintf(pcLine, sizeof pcLine, "0x%05x: 0x%08x, expected 0x%08x\n", ulAddr,
                     word(ulAddr), sExpected.word(ulAddr));
            sDiff += pcLine;
        }
    }
    return sDiff;
}
