# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""Tests of the package check on a made-up dpkg database and build folder.

Every file the made-up build uses is a real file in a temporary folder, and the made-up packages
own those paths, so the check runs exactly as it does on the machine.
"""

import io
import os
import stat
import sys
import tempfile
import textwrap
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_packages  # noqa: E402


class Machine:
    """A dpkg database, files the packages own, and one configured build folder."""

    def __init__(self, sRoot):
        self.sRoot = sRoot
        self.sBuild = os.path.join(sRoot, 'build')
        self.sSource = os.path.join(sRoot, 'source')
        self.lPackages = []
        self.dFiles = {}
        for sDir in ('var/lib/dpkg/info', 'build/link-inputs', 'build/CMakeFiles/3.25.1',
                     'source'):
            os.makedirs(os.path.join(sRoot, sDir), exist_ok=True)
        self.lCache = []
        self.lLinkInputs = []

    def path(self, sName):
        return os.path.join(self.sRoot, 'files', sName)

    def package(self, sName, sDepends='', sPreDepends='', sProvides='', lFiles=(),
                bInstalled=True):
        lFields = ['Package: ' + sName,
                   'Status: install ok ' + ('installed' if bInstalled else 'config-files')]
        for sKey, sValue in (('Pre-Depends', sPreDepends), ('Depends', sDepends),
                             ('Provides', sProvides)):
            if sValue:
                lFields.append('%s: %s' % (sKey, sValue))
        self.lPackages.append('\n'.join(lFields))
        with open(os.path.join(self.sRoot, 'var/lib/dpkg/info', sName + ':amd64.list'), 'w') as f:
            for sFile in lFiles:
                f.write(self.file(sFile) + '\n')
        return self

    def file(self, sName, sLinkTo=None):
        sPath = self.path(sName)
        if not os.path.lexists(sPath):
            os.makedirs(os.path.dirname(sPath), exist_ok=True)
            if sLinkTo:
                os.symlink(self.path(sLinkTo), sPath)
            else:
                with open(sPath, 'w') as f:
                    f.write('x')
        return sPath

    def compiler(self, sName, dPrograms):
        """A compiler driver that answers -print-prog-name with paths of dPrograms."""
        sPath = self.file(sName)
        lCases = ''.join('  -print-prog-name=%s) echo %s ;;\n' % (k, self.file(v))
                         for k, v in dPrograms.items())
        with open(sPath, 'w') as f:
            f.write('#!/bin/sh\ncase "$1" in\n%s  *) echo "/nonexistent/${1#-print-prog-name=}" ;;\nesac\n'
                    % lCases)
        os.chmod(sPath, os.stat(sPath).st_mode | stat.S_IEXEC)
        with open(os.path.join(self.sBuild, 'CMakeFiles/3.25.1/CMakeCXXCompiler.cmake'), 'w') as f:
            f.write('set(CMAKE_CXX_COMPILER "%s")\n' % sPath)
        return self

    def cache(self, sEntry):
        self.lCache.append(sEntry)
        return self

    def linked(self, *lPaths):
        self.lLinkInputs += lPaths
        return self

    def check(self, dLists, *lExtra):
        with open(os.path.join(self.sRoot, 'var/lib/dpkg/status'), 'w') as f:
            f.write('\n\n'.join(self.lPackages) + '\n')
        with open(os.path.join(self.sBuild, 'CMakeCache.txt'), 'w') as f:
            f.write('\n'.join(self.lCache) + '\n')
        with open(os.path.join(self.sBuild, 'link-inputs/app.d'), 'w') as f:
            f.write('app: \\\n  ' + ' \\\n  '.join(self.lLinkInputs) + '\n\n' +
                    ''.join(s + ':\n\n' for s in self.lLinkInputs))
        lArgs = ['--dpkg-root', self.sRoot, '--source', self.sSource,
                 '--build', self.sBuild + '=' + '+'.join(dLists)]
        lArgs += ['--list=%s=%s' % (k, v) for k, v in dLists.items()]
        sOut = io.StringIO()
        with redirect_stdout(sOut):
            iStatus = check_packages.main(lArgs + list(lExtra))
        return iStatus, sOut.getvalue()


class CheckTest(unittest.TestCase):

    def setUp(self):
        self.sTemp = tempfile.TemporaryDirectory()
        self.m = Machine(self.sTemp.name)
        # The toolchain of the made-up machine: a compiler whose linker comes with binutils.
        self.m.package('binutils', lFiles=['ld'])
        self.m.package('gcc', sDepends='binutils (>= 2.40), libc6', lFiles=['gcc'])
        self.m.package('libc6', lFiles=['libc.so.6', 'crt1.o'])
        self.m.compiler('gcc', {'ld': 'ld'})

    def tearDown(self):
        self.sTemp.cleanup()

    def testTheNanoRuntimeMissingFromTheListIsNamedWithItsPackage(self):
        # The fault seen on a fresh machine: the link pulls in a library of a package that no list
        # names; naming the package makes the check pass.
        self.m.package('gcc-arm-none-eabi', lFiles=['arm-gcc'])
        self.m.package('libstdc++-arm-none-eabi-newlib', sDepends='gcc-arm-none-eabi',
                       lFiles=['libstdc++_nano.a'])
        self.m.linked(self.m.path('libstdc++_nano.a'), self.m.path('crt1.o'))
        iStatus, sOut = self.m.check({'ARM_PACKAGES': 'gcc'})
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('%s belongs to libstdc++-arm-none-eabi-newlib, which ARM_PACKAGES neither '
                      'names nor brings in' % self.m.path('libstdc++_nano.a'), sOut)
        self.assertNotIn('crt1.o', sOut)  # libc6 comes with gcc

        iStatus, sOut = self.m.check({'ARM_PACKAGES': 'gcc libstdc++-arm-none-eabi-newlib'})
        self.assertEqual(iStatus, 0, sOut)

    def testDependenciesBringPackagesIn(self):
        # Through Pre-Depends, the first installed alternative, and a virtual package.
        self.m.package('libdeep', lFiles=['libdeep.so'])
        self.m.package('libmid', sPreDepends='libdeep', lFiles=['libmid.so'])
        self.m.package('libalt', lFiles=['libalt.so'])
        self.m.package('provider', sProvides='libvirtual (= 1)', lFiles=['libvirtual.so'])
        self.m.package('dev', sDepends='libmid, libmissing | libalt:any, libvirtual',
                       lFiles=['dev.h'])
        self.m.linked(*[self.m.path(s) for s in ('libdeep.so', 'libmid.so', 'libalt.so',
                                                  'libvirtual.so', 'dev.h')])
        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc dev'})
        self.assertEqual(iStatus, 0, sOut)

        # Only the first installed alternative counts, as apt would choose it.
        self.m.package('libfirst', lFiles=['libfirst.so'])
        self.m.package('pick', sDepends='libfirst | libsecond')
        self.m.package('libsecond', lFiles=['libsecond.so'])
        self.m.linked(self.m.path('libsecond.so'))
        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc dev pick'})
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('belongs to libsecond', sOut)

    def testEveryLinkOfASymbolicLinkChainAndItsTargetMustBeCovered(self):
        self.m.file('libreal.so.2')
        self.m.file('libreal.so', sLinkTo='libreal.so.2')
        self.m.package('libreal2', lFiles=['libreal.so.2'])
        self.m.package('libreal-dev', lFiles=['libreal.so'])  # without its runtime as Depends
        self.m.linked(self.m.path('libreal.so'))
        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc libreal-dev'})
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('%s belongs to libreal2' % self.m.path('libreal.so.2'), sOut)

    def testAFileOfNoPackageIsRefusedButTheProjectsOwnFilesAreNot(self):
        # An interpreter installed by hand, and the project's own library.
        sPython = self.m.file('pyenv/python3')
        sOwn = os.path.join(self.m.sSource, 'libown.a')
        with open(sOwn, 'w') as f:
            f.write('x')
        self.m.cache('Python3_EXECUTABLE:FILEPATH=' + sPython).linked(sOwn)
        iStatus, sOut = self.m.check({'ARM_PACKAGES': 'gcc'})
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('%s belongs to no Debian package' % sPython, sOut)
        self.assertNotIn('libown', sOut)

    def testWhatABuildRanIsFoundInItsCacheAndRules(self):
        # The project's own find results always count; CMake's only where a rule runs them.
        self.m.package('gdb', lFiles=['gdb-multiarch'])
        self.m.package('llvm', lFiles=['llvm-ar', 'llvm-strip'])
        self.m.cache('TOLVANE_GDB:FILEPATH=' + self.m.path('gdb-multiarch'))
        self.m.cache('CMAKE_AR:FILEPATH=' + self.m.path('llvm-ar'))
        self.m.cache('CMAKE_STRIP:FILEPATH=' + self.m.path('llvm-strip'))
        with open(os.path.join(self.m.sBuild, 'build.ninja'), 'w') as f:
            f.write('rule AR\n  command = %s qc $out $in\n' % self.m.path('llvm-ar'))
        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc'})
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('gdb-multiarch belongs to gdb', sOut)
        self.assertIn('llvm-ar belongs to llvm', sOut)
        self.assertNotIn('llvm-strip', sOut)

    def testTheCompilerAndItsLinkerCount(self):
        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'libc6'})
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('%s belongs to gcc' % self.m.path('gcc'), sOut)
        self.assertIn('%s belongs to binutils' % self.m.path('ld'), sOut)

    def testProvingEachPackageCatchesAnUnneededOneAndAcceptsOneBroughtIn(self):
        self.m.package('unused', lFiles=['unused.txt'])
        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc binutils'}, '--prove-each')
        self.assertEqual(iStatus, 0, sOut)
        self.assertIn('binutils (by gcc)', sOut)

        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc unused'}, '--prove-each')
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('no file the builds used needs it: unused', sOut)

        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc'}, '--without', 'gcc')
        self.assertEqual(iStatus, 1, sOut)

    def testAListedPackageThatIsNotInstalledIsReported(self):
        self.m.package('removed', bInstalled=False)
        iStatus, sOut = self.m.check({'HOST_PACKAGES': 'gcc removed'})
        self.assertEqual(iStatus, 1, sOut)
        self.assertIn('listed but not installed: removed', sOut)


class MergedUsrTest(unittest.TestCase):

    def testBothSpellingsOfAMergedFolderAreTried(self):
        self.assertEqual(check_packages._MergedUsrForms('/usr/lib/x86_64-linux-gnu/libc.so.6'),
                         ['/usr/lib/x86_64-linux-gnu/libc.so.6', '/lib/x86_64-linux-gnu/libc.so.6'])
        self.assertEqual(check_packages._MergedUsrForms('/bin/sh'), ['/bin/sh', '/usr/bin/sh'])
        self.assertEqual(check_packages._MergedUsrForms('/usr/include/stdio.h'),
                         ['/usr/include/stdio.h'])


if __name__ == '__main__':
    unittest.main()
