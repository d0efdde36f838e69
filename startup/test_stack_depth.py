#!/usr/bin/env python3
# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""Tests of stack_depth.py on small programs built with the real start-up code and link scripts
(each program's own script written from memory.ld.in as tolvane_add_firmware writes it).

The fixture (testdata/stack_fixture.cpp) has its deepest frame behind a function pointer, a
variadic function and, on request, recursion; each test links it in one configuration and runs
the check as the build does. Needs the arm-none-eabi toolchain (TOLVANE_ARM_GXX and
TOLVANE_ARM_OBJDUMP name it when it is not on PATH).
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, HERE)
import elfimage  # noqa: E402
import stack_depth  # noqa: E402
from boardmap import BOARD  # noqa: E402

GXX = os.environ.get("TOLVANE_ARM_GXX", "arm-none-eabi-g++")
OBJDUMP = os.environ.get("TOLVANE_ARM_OBJDUMP", "arm-none-eabi-objdump")
CFLAGS = ["-std=c++20", "-mcpu=cortex-m3", "-mthumb", "-Os", "-ffunction-sections", "-fdata-sections",
          "-fno-exceptions", "-fno-rtti", "-fno-tree-loop-distribute-patterns", "-fcallgraph-info=su",
          "-Wall", "-Wextra", "-Werror"]


def link_script(path, name, layout, code_size=None, store=None, sram_size=None, stack_size=None):
    """Writes the link script tolvane_add_firmware writes for an image of that map (the board's,
    where a figure is not given) from memory.ld.in."""
    code_size = BOARD["BOARD_CODE_END"] - BOARD["BOARD_CODE_START"] if code_size is None else code_size
    store = store or (BOARD["BOARD_STORE_START"], BOARD["BOARD_STORE_END"])
    sram_size = BOARD["BOARD_SRAM_END"] - BOARD["BOARD_SRAM_START"] if sram_size is None else sram_size
    stack_size = BOARD["BOARD_RELEASE_STACK_SIZE"] if stack_size is None else stack_size
    code = (BOARD["BOARD_CODE_START"], BOARD["BOARD_CODE_START"] + code_size)
    values = {"NAME": name, "LAYOUT": layout, "CODE_START": f"0x{code[0]:08X}",
              "CODE_SIZE": f"0x{code_size:08X}", "STORE_START": f"0x{store[0]:08X}",
              "STORE_SIZE": f"0x{store[1] - store[0]:08X}", "SRAM_START": f"0x{BOARD['BOARD_SRAM_START']:08X}",
              "SRAM_SIZE": f"0x{sram_size:08X}", "STACK_SIZE": f"0x{stack_size:08X}",
              "VECTOR_WORDS": "60",
              "CODE_RANGE": f"0x{code[0]:08X}-0x{code[1]:08X}", "STORE_RANGE": f"0x{store[0]:08X}-0x{store[1]:08X}",
              "FLASH_SIZE": f"0x{BOARD['BOARD_FLASH_SIZE']:08X}",
              "STORE_PAGE_SIZE": f"0x{BOARD['BOARD_STORE_PAGE_SIZE']:08X}"}
    with open(os.path.join(HERE, "memory.ld.in")) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(re.sub(r"@TOLVANE_(\w+)@", lambda m: values[m.group(1)], text))


class Program:
    """The fixture linked with startup.cpp in one configuration, in a temporary directory, with
    the link script of the board's map or of the map given (see link_script)."""

    def __init__(self, debug, defines=(), must_link=True, flags=(), **memory_map):
        self.dir = tempfile.TemporaryDirectory()
        flags = CFLAGS + list(flags) + (["-DDEBUG"] if debug else []) + [f"-D{d}" for d in defines] + \
            ["-I", os.path.dirname(HERE)]
        self.objects = []
        for src in (os.path.join(HERE, "startup.cpp"), os.path.join(HERE, "testdata", "stack_fixture.cpp")):
            obj = os.path.join(self.dir.name, os.path.basename(src) + ".obj")
            subprocess.run([GXX, *flags, "-c", src, "-o", obj], check=True)
            self.objects.append(obj)
        self.elf = os.path.join(self.dir.name, "fixture.elf")
        script = os.path.join(self.dir.name, "fixture.ld")
        link_script(script, "fixture", "tolvane-debug.ld" if debug else "tolvane-release.ld", **memory_map)
        self.link = subprocess.run([GXX, "-mcpu=cortex-m3", "-mthumb", "-nostartfiles", "--specs=nano.specs",
                                    "-Wl,--gc-sections", "-Wl,--fatal-warnings", "-T", script,
                                    "-L", HERE, *self.objects, "-o", self.elf], capture_output=True, text=True)
        if must_link and self.link.returncode != 0:
            raise AssertionError(f"fixture does not link:\n{self.link.stderr}")

    def check(self):
        """(exit code, output) of the check as the build runs it."""
        run = subprocess.run([sys.executable, os.path.join(HERE, "stack_depth.py"), "--elf", self.elf,
                              "--objdump", OBJDUMP, "--objects", *self.objects],
                             capture_output=True, text=True)
        return run.returncode, run.stdout

    def analyse(self):
        """{function name: (frame, callee names)} and the compiler's figures {name: bytes}."""
        elf = elfimage.load(self.elf)
        by_file, by_name = stack_depth.read_frames(self.objects)
        funcs, frame, _, calls = stack_depth.analyse(elf, stack_depth.disassemble(OBJDUMP, self.elf),
                                                    by_file, by_name)
        graph = {funcs[f].name: (frame[f], {funcs[c].name for c in calls[f]}) for f in funcs}
        compiler = {name: figures[0][0] for name, figures in by_name.items()}
        return graph, compiler

    def close(self):
        self.dir.cleanup()


class StackDepthTest(unittest.TestCase):
    def program(self, debug, defines=(), flags=()):
        p = Program(debug, defines, flags=flags)
        self.addCleanup(p.close)
        return p

    def test_deepest_path_follows_the_function_pointer_table(self):
        code, out = self.program(debug=True).check()
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"deepest path from ResetISR: ResetISR\(\d+\) > main\(\d+\) > Deep\(\d+\)")

    def test_indirect_call_reaches_every_stored_function_and_no_handler(self):
        graph, _ = self.program(debug=True).analyse()
        callees = graph["main"][1]
        self.assertLessEqual({"_ZL4Deepv", "_ZL7Shallowv", "Sum"}, callees)
        self.assertNotIn("_ZL17IntDefaultHandlerv", callees)

    def test_variadic_frame_includes_the_register_save_area(self):
        graph, compiler = self.program(debug=False).analyse()
        self.assertEqual(graph["Sum"][0], compiler["Sum"] + 16)

    def test_depth_is_the_sum_of_frames_along_the_path_plus_an_exception_frame(self):
        p = self.program(debug=False)
        graph, _ = p.analyse()
        code, out = p.check()
        depth = sum(graph[f][0] for f in ("StartupEntry", "main", "_ZL4Deepv"))
        self.assertEqual(code, 0, out)
        self.assertIn(f"worst case {depth} bytes from reset, {depth + stack_depth.EXCEPTION_FRAME} with", out)
        self.assertIn("stack is 256 bytes (pulStack", out)

    def test_frame_too_big_for_pulStack_fails(self):
        code, out = self.program(debug=False, defines=["FIXTURE_DEEP_BYTES=240"]).check()
        self.assertEqual(code, 1, out)
        self.assertIn("stack: FAIL: worst case", out)

    def test_same_frame_fits_the_debug_stack(self):
        code, out = self.program(debug=True, defines=["FIXTURE_DEEP_BYTES=240"]).check()
        self.assertEqual(code, 0, out)

    def test_frames_from_a_folder_of_call_graph_files(self):
        # As an installed package gives its libraries' frames: the .ci files in a folder.
        p = self.program(debug=False)
        _, before = p.check()
        folder = os.path.join(p.dir.name, "frames")
        os.mkdir(folder)
        for obj in p.objects:
            os.replace(os.path.splitext(obj)[0] + ".ci", os.path.join(folder, os.path.basename(obj) + ".ci"))
        run = subprocess.run([sys.executable, os.path.join(HERE, "stack_depth.py"), "--elf", p.elf,
                              "--objdump", OBJDUMP, "--objects", folder], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(run.stdout, before)
        self.assertIn("main(", run.stdout)

    def test_unoptimised_code_returns_to_its_frame_pointer(self):
        # Built without optimisation (a Debug build), functions keep a frame pointer in r7 and
        # restore sp from it: that is no change of the stack. The frames are larger, and counted.
        p = self.program(debug=True, flags=["-O0"])
        code, out = p.check()
        self.assertEqual(code, 0, out)
        graph, compiler = p.analyse()
        self.assertGreaterEqual(graph["main"][0], compiler["main"])
        self.assertRegex(out, r"deepest path from ResetISR: ResetISR\(\d+\) > main\(\d+\) > Deep\(\d+\)")

    def test_recursion_fails_and_names_the_cycle(self):
        code, out = self.program(debug=True, defines=["FIXTURE_RECURSE"]).check()
        self.assertEqual(code, 1, out)
        self.assertRegex(out, r"stack: FAIL: recursion: (Even > Odd > Even|Odd > Even > Odd)")


if __name__ == "__main__":
    unittest.main()
