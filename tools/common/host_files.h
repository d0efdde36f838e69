// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
// host_files.h: how the host programs open what they are given. Standard streams are always open,
// so that no file a program opens later takes the place of one; a file is checked to be a regular
// file before anything is read from it, and opened without waiting on it; the flash file is
// locked while it is in use; an output is never one of the same run's inputs; and an output file
// is written beside its name and put in place whole, never through a link.
#ifndef TOLVANE_TOOLS_COMMON_HOST_FILES_H
#define TOLVANE_TOOLS_COMMON_HOST_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tool {

// Opens each of file descriptors 0, 1 and 2 that is closed on /dev/null. Call it before anything
// else is opened. Returns false if /dev/null cannot be opened.
bool OpenStandardStreams();

// What a file of mode eMode is, in words: "a directory", "a FIFO (named pipe)", "a device",
// "a socket", "a regular file", ...
const char *KindOf(mode_t eMode);

// The name of a signal that asks a host program to stop: "SIGINT", "SIGTERM", "SIGHUP",
// "SIGQUIT", else "a signal".
const char *SignalName(int iSignal);

struct OpenFile {
    int iFd = -1;
    struct stat sStat {};
    bool bMissing = false;  // nothing of that name exists (and no link points nowhere under it)
    std::string sError;     // empty when iFd is open
};

// Opens sPath with iFlags (O_RDONLY or O_RDWR), refusing anything but a regular file. A FIFO, a
// device, a directory or a socket is refused before it is opened, and opening never waits on the
// file. pcWhat names the file for messages ("flash file", "image"): "f.bin is a FIFO (named pipe),
// not a flash file". The descriptor is close-on-exec and blocking.
OpenFile OpenRegularFile(const std::string &sPath, int iFlags, const char *pcWhat);

// Locks the open file iFd for the rest of the process's life without waiting: exclusively for a
// program that writes it, shared for one that only reads it. Returns "" or why the lock was not
// taken: another program holds the file.
std::string LockFile(int iFd, bool bExclusive, const std::string &sPath, const char *pcWhat);

// True when both are the same regular file (device and inode): an output that is an input. Two
// streams on one terminal or pipe are not the same file in this sense.
bool SameRegularFile(const struct stat &sA, const struct stat &sB);

// The standard stream among file descriptors 0 to 2 (those with their bit set in uStreams) that
// is the regular file sFile, as "standard input", "standard output" or "standard error"; "" when
// none is.
std::string StandardStreamOn(const struct stat &sFile, unsigned uStreams = 7);

// A file a program reads, as messages name it ("the image tolvane.elf"): no output of the same run
// may be it.
struct InputFile {
    std::string sName;
    struct stat sStat;
};

// Why sPath may not be written as a new output of a run that reads vInputs; "" when it may. It
// must lie in a folder that exists; if it exists itself it must be a regular file (not a link,
// which an output is never written through, nor a folder, FIFO or device), none of the inputs
// (device and inode), and not locked by another program (a flash file that tolvane-sim or
// tolvane-emu has open). Nothing is created or changed.
std::string CheckOutput(const std::string &sPath, const std::vector<InputFile> &vInputs);

// A whole file to write: its path and its bytes.
struct FileToWrite {
    std::string sPath;
    std::string sData;
};

// Writes each file whole, flushed to the disk, under a temporary name in its own folder, then
// renames it over its path, so that whatever has that name (a symbolic link, a hard link to another
// file, a FIFO) is replaced and never written through, and a reader never sees one half written.
// Nothing is written when a path is a directory or one of vInputs (device and inode): "PATH is
// NAME: no output may be an input", with vInputs[i].sName. On a failure nothing of any of them is
// left beside them. Returns "" or what failed, naming the file.
std::string ReplaceFiles(const std::vector<FileToWrite> &vFiles,
                         const std::vector<InputFile> &vInputs = {});

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program at once with iStatus, after a line
// "PROGRAM: stopped by SIGTERM" on standard error, removing first the temporary files that
// ReplaceFiles has on the disk then: a signal leaves nothing beside an output, and an output
// that was not yet renamed into place keeps what it held. For a program without signal handling
// of its own (tolvane-flash).
void EndOnSignals(const char *pcProgram, int iStatus);

// ReplaceFiles for the one file sPath, holding the uBytes of pData.
std::string ReplaceFile(const std::string &sPath, const void *pData, size_t uBytes);

// Reads exactly uBytes at lAt, or writes them, carrying on after interrupted and partial calls.
// Returns false on an error (errno says which) or, for a read, an early end of file (errno EIO).
bool ReadAt(int iFd, void *pData, size_t uBytes, off_t lAt);
bool WriteAt(int iFd, const void *pData, size_t uBytes, off_t lAt);
// Writes all of pData to a stream at its current position.
bool WriteAll(int iFd, const void *pData, size_t uBytes);
// Reads exactly uBytes from a stream (a pipe, say); false on an error or at its end before then.
bool ReadAll(int iFd, void *pData, size_t uBytes);

} // namespace tool

#endif // TOLVANE_TOOLS_COMMON_HOST_FILES_H
