// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// output.h: the files of a sweep, the same for the store's sweep and an image's.
//
// A sweep saves each bad case as NAME.case, its lines "key value", beside NAME.bin, the store's
// region of the flash the case starts from; --replay reads both back. Each kind of sweep has its
// own keys: these are the rules every case file and every output share.
#ifndef TOLVANE_TOOLS_SWEEP_OUTPUT_H
#define TOLVANE_TOOLS_SWEEP_OUTPUT_H

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tools/common/host_files.h"

namespace sweepfiles {

// Why --out DIR cannot take bad cases, or "": it must be a folder this program can write in, or
// one that can be made in such a folder. Nothing is made here.
std::string OutDirProblem(const std::string &sDir);

// iStatus once everything printed has gone out, or 3 with a report when it could not.
int Finished(int iStatus);

// Reads a whole input of the replay, a regular file of at most ullMax bytes (pcWhat names it:
// "case file"), without waiting on it, and adds it to vInputs. With bNotStandardStream, a file
// that is also standard input, output or error is refused. Returns "" or what is wrong.
std::string ReadInput(const std::string &sPath, const char *pcWhat, uint64_t ullMax, std::string &sData,
                      std::vector<tool::InputFile> &vInputs, bool bNotStandardStream = false);

// Saves a bad case as DIR/NAME.case holding sCase and DIR/NAME.bin holding sRegion, both or
// neither, each written beside its name and renamed into place (never through a link, nor onto
// one of vInputs). Returns the .case file's path, or why it could not be saved (then bSaved is
// false).
std::string SaveCase(const std::string &sDir, const std::string &sName, const std::string &sCase,
                     const std::string &sRegion, const std::vector<tool::InputFile> &vInputs, bool &bSaved);

// The lines of a case file read so far: each key with the line it was first on.
using SeenKeys = std::map<std::string, size_t>;

// How a message about line uLine of a case file begins: "line 3 (cut x): ".
std::string LineAt(size_t uLine, const std::string &sLine);

// Takes sKey on line uLine into mSeen. Returns "" or, when it was given before, sAt and what is
// wrong.
std::string SeeOnce(SeenKeys &mSeen, const std::string &sKey, size_t uLine, const std::string &sAt);

// "no KEY line" for the first of ilKeys that is not in mSeen, or "".
std::string MissingKey(const SeenKeys &mSeen, std::initializer_list<const char *> ilKeys);

// "A without B" or "B without A" when only one of a pair of keys that come together is given,
// or "".
std::string HalfAPair(const SeenKeys &mSeen, const std::string &sA, const std::string &sB);

} // namespace sweepfiles

#endif
