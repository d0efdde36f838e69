#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""Checks that the Makefile's package lists hold everything the builds used.

`make test` installs the Debian packages its lists name, so a build that uses a file from any other
package passes on the machine that has it and fails on a fresh one. After the builds, this program
gathers, for each build folder, every file outside the source tree that the build read or ran:

- the compilers of each language and the programs they run (cc1plus, as, collect2, ld), the
  archiver, objcopy, objdump and size, ninja, cmake, ctest and the Python interpreter;
- every program and library the project's own find_program and find_library calls found;
- every library, start file and linker script that a link opened (each link writes them to
  link-inputs/ in its build folder with the linker's --dependency-file);
- every header a compile included (ninja's dependency log) and every CMake file that configuring
  read (build.ninja's regeneration rule).

Each file, and each link of a symbolic-link chain leading to it, must belong to a Debian package
that the build's lists name or that those packages bring in through their Depends and Pre-Depends.
The check fails naming every file that does not, with the package it belongs to (or none).

With --prove-each it also removes each listed package in turn and checks that the lists then fail:
every package in the lists is needed, and a missing one is always named.

Usage:
    check_packages.py --list NAME="pkg pkg ..." ... --build DIR=NAME[+NAME...] ... [--prove-each]
                      [--without PKG]... [--dpkg-root DIR] [--source DIR]

A build names the lists whose packages the Makefile installs before it builds that folder, e.g.
--list ARM_PACKAGES="cmake gcc-arm-none-eabi" --build build/arm-debug=ARM_PACKAGES.

Exit status: 0 the lists are complete; 1 a file is not covered (or, with --prove-each, a listed
package is not needed); 2 usage error.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys


# ---------------------------------------------------------------------------------------------
# The package database.
# ---------------------------------------------------------------------------------------------

class Packages:
    """The installed packages of a dpkg database: their dependencies and the files they own."""

    def __init__(self, sRoot):
        self.dDepends = {}    # package -> list of clauses, each a list of alternative names
        self.dProviders = {}  # virtual name -> installed packages that provide it
        self.dOwner = {}      # path -> package
        sInfo = os.path.join(sRoot, 'var/lib/dpkg/info')
        self._readStatus(os.path.join(sRoot, 'var/lib/dpkg/status'))
        for sName in sorted(os.listdir(sInfo)) if os.path.isdir(sInfo) else []:
            if not sName.endswith('.list'):
                continue
            sPackage = sName[:-len('.list')].split(':')[0]
            if sPackage not in self.dDepends:
                continue
            with open(os.path.join(sInfo, sName), encoding='utf-8', errors='replace') as f:
                for sLine in f:
                    sPath = sLine.rstrip('\n')
                    if sPath:
                        self.dOwner.setdefault(sPath, sPackage)

    def _readStatus(self, sPath):
        with open(sPath, encoding='utf-8', errors='replace') as f:
            sText = f.read()
        for sPara in sText.split('\n\n'):
            dFields = {}
            sKey = None
            for sLine in sPara.split('\n'):
                if sLine[:1] in (' ', '\t') and sKey:
                    dFields[sKey] += ' ' + sLine.strip()
                elif ':' in sLine:
                    sKey, sValue = sLine.split(':', 1)
                    dFields[sKey] = sValue.strip()
            sName = dFields.get('Package')
            if not sName or 'installed' not in dFields.get('Status', '').split()[-1:]:
                continue
            lClauses = []
            for sField in ('Pre-Depends', 'Depends'):
                lClauses += [_Alternatives(s) for s in _Split(dFields.get(sField, ''))]
            self.dDepends[sName] = lClauses
            for sVirtual in _Split(dFields.get('Provides', '')):
                self.dProviders.setdefault(_Name(sVirtual), []).append(sName)

    def installed(self, sName):
        return sName in self.dDepends

    def closure(self, lNames):
        """The packages lNames bring in: themselves and, recursively, the first installed
        alternative of each dependency, as apt would choose it."""
        sSeen = set()
        lTodo = [s for s in lNames if self.installed(s)]
        while lTodo:
            sName = lTodo.pop()
            if sName in sSeen:
                continue
            sSeen.add(sName)
            for lAlternatives in self.dDepends.get(sName, []):
                for sAlt in lAlternatives:
                    lFound = [sAlt] if self.installed(sAlt) else self.dProviders.get(sAlt, [])
                    if lFound:
                        lTodo += lFound
                        break
        return sSeen

    def owner(self, sPath):
        """The package that owns sPath, trying both sides of the merged /usr; or None."""
        for sCandidate in _MergedUsrForms(sPath):
            if sCandidate in self.dOwner:
                return self.dOwner[sCandidate]
        return None


def _Split(sField):
    return [s.strip() for s in sField.split(',') if s.strip()]


def _Name(sRelation):
    return re.split(r'[\s(]', sRelation.strip(), maxsplit=1)[0].split(':')[0]


def _Alternatives(sClause):
    return [_Name(s) for s in sClause.split('|') if s.strip()]


def _MergedUsrForms(sPath):
    """sPath, and its other spelling on a system where /bin, /sbin and /lib* lie under /usr."""
    lForms = [sPath]
    for sTop in ('bin', 'sbin', 'lib', 'lib32', 'lib64', 'libx32'):
        if sPath.startswith('/usr/' + sTop + '/'):
            lForms.append(sPath[len('/usr'):])
        elif sPath.startswith('/' + sTop + '/'):
            lForms.append('/usr' + sPath)
    return lForms


def LinkChain(sPath):
    """sPath with its folders resolved, then every path that its own symbolic links lead to."""
    lChain = []
    sCurrent = os.path.join(os.path.realpath(os.path.dirname(sPath)), os.path.basename(sPath))
    while sCurrent not in lChain:
        lChain.append(sCurrent)
        if not os.path.islink(sCurrent):
            break
        sTarget = os.path.join(os.path.dirname(sCurrent), os.readlink(sCurrent))
        sCurrent = os.path.join(os.path.realpath(os.path.dirname(sTarget)),
                                os.path.basename(sTarget))
    return lChain


# ---------------------------------------------------------------------------------------------
# What a build folder used.
# ---------------------------------------------------------------------------------------------

# The programs every build runs: the build tool, cmake, ctest and the Python interpreter the
# project looked for. CMake's other CMAKE_ entries name programs it found (ar, objcopy, strip,
# ...); they count as used where the build's rules run them.
_ALWAYS_USED = ('CMAKE_MAKE_PROGRAM', 'CMAKE_COMMAND', 'CMAKE_CTEST_COMMAND',
                'Python3_EXECUTABLE', '_Python3_EXECUTABLE')

# Programs a compiler driver runs, asked of it with -print-prog-name.
_DRIVER_PROGRAMS = ('cc1', 'cc1plus', 'collect2', 'as', 'ld')


def _Cache(sDir):
    dCache = {}
    with open(os.path.join(sDir, 'CMakeCache.txt'), encoding='utf-8', errors='replace') as f:
        for sLine in f:
            m = re.match(r'^([A-Za-z_][\w.+-]*):(\w+)=(.*)$', sLine.rstrip('\n'))
            if m:
                dCache[m.group(1)] = (m.group(2), m.group(3))
    return dCache


def _Compilers(sDir):
    """The absolute paths of the compilers CMake found for each language of the build."""
    lFound = []
    sFiles = os.path.join(sDir, 'CMakeFiles')
    for sVersion in os.listdir(sFiles) if os.path.isdir(sFiles) else []:
        for sName in os.listdir(os.path.join(sFiles, sVersion)) \
                if os.path.isdir(os.path.join(sFiles, sVersion)) else []:
            if not re.match(r'^CMake\w+Compiler\.cmake$', sName):
                continue
            with open(os.path.join(sFiles, sVersion, sName), encoding='utf-8') as f:
                for m in re.finditer(r'^set\(CMAKE_\w+_COMPILER "([^"]+)"\)', f.read(), re.M):
                    lFound.append(m.group(1))
    return lFound


def _DriverPrograms(sCompiler):
    lFound = []
    for sProgram in _DRIVER_PROGRAMS:
        try:
            sOut = subprocess.run([sCompiler, '-print-prog-name=' + sProgram],
                                  capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            continue
        sPath = sOut if os.path.isabs(sOut) else shutil.which(sOut)
        if sPath and os.path.isfile(sPath):
            lFound.append(sPath)
    return lFound


def _NinjaFiles(sDir, sNinja):
    """Headers from ninja's dependency log and the CMake files the regeneration rule lists."""
    lFound = []
    if sNinja and os.path.exists(os.path.join(sDir, '.ninja_deps')):
        sOut = subprocess.run([sNinja, '-C', sDir, '-t', 'deps'], capture_output=True,
                              text=True, check=False).stdout
        lFound += [s.strip() for s in sOut.splitlines() if s.startswith('    ')]
    sBuild = os.path.join(sDir, 'build.ninja')
    if os.path.exists(sBuild):
        with open(sBuild, encoding='utf-8', errors='replace') as f:
            for sLine in f:
                if sLine.startswith('build build.ninja') and 'RERUN_CMAKE' in sLine:
                    lFound += sLine.split('|', 1)[-1].split()
    return lFound


def _LinkInputs(sDir):
    lFound = []
    sFolder = os.path.join(sDir, 'link-inputs')
    for sName in sorted(os.listdir(sFolder)) if os.path.isdir(sFolder) else []:
        with open(os.path.join(sFolder, sName), encoding='utf-8', errors='replace') as f:
            sText = f.read().replace('\\\n', ' ')
        for sLine in sText.splitlines():
            # "target: input input ..." and, for each input, an empty rule "input:".
            sLine = sLine.split(':', 1)[1] if ':' in sLine else sLine
            lFound += [s.replace('\\ ', ' ') for s in sLine.split()]
    return lFound


def UsedFiles(sBuild):
    """Every absolute file the build folder sBuild and the builds nested in it read or ran."""
    lFound = []
    for sDir, lDirs, lFiles in os.walk(sBuild):
        if 'CMakeCache.txt' not in lFiles:
            continue
        dCache = _Cache(sDir)
        sRules = ''
        for sName in ('build.ninja', 'CMakeFiles/rules.ninja'):
            if os.path.exists(os.path.join(sDir, sName)):
                with open(os.path.join(sDir, sName), encoding='utf-8', errors='replace') as f:
                    sRules += f.read()
        for sKey, (sType, sValue) in dCache.items():
            if sKey in _ALWAYS_USED or (sType == 'FILEPATH' and not sKey.startswith('CMAKE_')):
                lFound.append(sValue)
            elif sType == 'FILEPATH' and sValue and sValue in sRules:
                lFound.append(sValue)
        for sCompiler in _Compilers(sDir):
            lFound.append(sCompiler)
            lFound += _DriverPrograms(sCompiler)
        sNinja = dCache.get('CMAKE_MAKE_PROGRAM', ('', ''))[1]
        lFound += _NinjaFiles(sDir, sNinja)
        lFound += _LinkInputs(sDir)
    return sorted({os.path.normpath(s) for s in lFound if os.path.isabs(s) and os.path.exists(s)
                   and not os.path.isdir(s)})


# ---------------------------------------------------------------------------------------------
# The check.
# ---------------------------------------------------------------------------------------------

def Uncovered(sPackages, lFiles, sAllowed, lOutside):
    """(file, owner) for each file, or link on its way, that a package outside sAllowed owns,
    and (file, None) for each file that no package owns. Files under lOutside are skipped."""
    lBad = []
    for sFile in lFiles:
        lChain = LinkChain(sFile)
        if any(s == d or s.startswith(d + os.sep) for s in lChain for d in lOutside):
            continue
        lOwners = [(s, sPackages.owner(s)) for s in lChain]
        for sPath, sOwner in lOwners:
            if sOwner is not None and sOwner not in sAllowed:
                lBad.append((sPath, sOwner))
        if lOwners[-1][1] is None:
            lBad.append((lChain[-1], None))
    return sorted(set(lBad), key=lambda t: (t[0], t[1] or ''))


def Check(sPackages, dLists, lBuilds, dUsed, lOutside, sWithout=frozenset()):
    """The failures of every build: a list of (build, file, owner)."""
    lFailures = []
    for sBuild, lListNames in lBuilds:
        lNames = [p for n in lListNames for p in dLists[n] if p not in sWithout]
        sAllowed = sPackages.closure(lNames)
        for sFile, sOwner in Uncovered(sPackages, dUsed[sBuild], sAllowed, lOutside):
            lFailures.append((sBuild, sFile, sOwner))
    return lFailures


def Describe(lFailures, dLists, lBuilds):
    dNames = dict(lBuilds)
    lLines = []
    for sBuild, sFile, sOwner in lFailures:
        lNames = dNames[sBuild]
        sLists = ' and '.join(lNames) + (' neither names nor brings in' if len(lNames) == 1
                                         else ' neither name nor bring in')
        if sOwner is None:
            lLines.append('%s: %s belongs to no Debian package; the build must not use it'
                          % (sBuild, sFile))
        else:
            lLines.append('%s: %s belongs to %s, which %s' % (sBuild, sFile, sOwner, sLists))
    return lLines


def main(lArgv):
    sParser = argparse.ArgumentParser(description='Checks the Makefile\'s package lists against '
                                                  'what the builds used.')
    sParser.add_argument('--list', action='append', default=[], metavar='NAME="PKG ..."')
    sParser.add_argument('--build', action='append', default=[], metavar='DIR=NAME[+NAME]')
    sParser.add_argument('--without', action='append', default=[], metavar='PKG',
                         help='leave PKG out of every list')
    sParser.add_argument('--prove-each', action='store_true',
                         help='also show that leaving out any one listed package fails')
    sParser.add_argument('--dpkg-root', default='/', help='root of the dpkg database')
    sParser.add_argument('--source', default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), help='the source tree, whose own files are not checked')
    sArgs = sParser.parse_args(lArgv)

    dLists = {}
    for sItem in sArgs.list:
        sName, _, sPackages = sItem.partition('=')
        dLists[sName] = sPackages.split()
    lBuilds = []
    for sItem in sArgs.build:
        sDir, _, sNames = sItem.partition('=')
        lNames = [s for s in sNames.split('+') if s]
        lUnknown = [s for s in lNames if s not in dLists]
        if not lNames or lUnknown:
            sParser.error('--build %s: name one or more of the lists %s'
                          % (sItem, ', '.join(sorted(dLists))))
        if not os.path.exists(os.path.join(sDir, 'CMakeCache.txt')):
            sParser.error('--build %s: %s is no configured build folder' % (sItem, sDir))
        lBuilds.append((sDir, lNames))
    if not lBuilds:
        sParser.error('name at least one --build')

    sPackages = Packages(sArgs.dpkg_root)
    lMissing = sorted({p for l in dLists.values() for p in l if not sPackages.installed(p)})
    if lMissing:
        print('package check: listed but not installed: %s' % ' '.join(lMissing))
        return 1

    lOutside = [os.path.realpath(sArgs.source)]
    dUsed = {sBuild: UsedFiles(sBuild) for sBuild, _ in lBuilds}
    lFailures = Check(sPackages, dLists, lBuilds, dUsed, lOutside, frozenset(sArgs.without))
    if lFailures:
        for sLine in Describe(lFailures, dLists, lBuilds):
            print(sLine)
        print('package check: %d file(s) the builds used are not covered by the Makefile\'s '
              'package lists; add the packages named above' % len(lFailures))
        return 1
    iFiles = len({f for l in dUsed.values() for f in l})
    print('package check: the %d files the builds used all come from the listed packages and '
          'what they bring in' % iFiles)

    if sArgs.prove_each:
        # Each listed package left out must make the check fail, unless another listed package
        # brings it in anyway; one that neither fails nor is brought in is needed by nothing.
        lListed = sorted({p for l in dLists.values() for p in l})
        lBroughtIn, lUnneeded = [], []
        for sPackage in lListed:
            if Check(sPackages, dLists, lBuilds, dUsed, lOutside, frozenset([sPackage])):
                continue
            lOthers = [p for p in lListed if p != sPackage]
            lBy = [p for p in lOthers if sPackage in sPackages.closure([p])]
            if lBy:
                lBroughtIn.append('%s (by %s)' % (sPackage, lBy[0]))
            else:
                lUnneeded.append(sPackage)
        if lUnneeded:
            print('package check: in the lists, but no file the builds used needs it: %s'
                  % ' '.join(lUnneeded))
            return 1
        print('package check: leaving out any one of the %d listed packages fails%s'
              % (len(lListed), ', but for those another listed package brings in anyway: ' +
                 ', '.join(lBroughtIn) if lBroughtIn else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
