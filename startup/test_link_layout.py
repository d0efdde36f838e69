#!/usr/bin/env python3
"""Tests of the link layout: the image must end at or below 0x4000, initial values included, in
both configurations, and start-up runs no constructors, so a dynamic initialiser must not link.

Uses the fixture program of test_stack_depth.py, grown with a constant table and an initialised
array of chosen sizes.
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elfimage  # noqa: E402
from boardmap import BOARD  # noqa: E402
from test_stack_depth import Program  # noqa: E402

FLASH_END = BOARD["BOARD_CODE_END"]


def image_end(program):
    elf = elfimage.load(program.elf)
    return max(p.paddr + p.filesz for p in elf.segments if p.type == elfimage.PT_LOAD and p.filesz > 0)


class LinkLayoutTest(unittest.TestCase):
    def program(self, debug, defines=(), must_link=True):
        p = Program(debug, defines, must_link)
        self.addCleanup(p.close)
        return p

    def test_image_may_end_at_0x4000_and_not_one_word_beyond(self):
        # The free flash is taken up once by constants and once by initial values: either kind
        # of content must count against the region.
        for debug in (True, False):
            base = image_end(self.program(debug, ["FIXTURE_DATA_BYTES=4", "FIXTURE_CONST_BYTES=4"]))
            spare = FLASH_END - base
            for kind in ("CONST", "DATA"):
                other = "DATA" if kind == "CONST" else "CONST"
                with self.subTest(debug=debug, grown=kind):
                    full = self.program(debug, [f"FIXTURE_{kind}_BYTES={4 + spare}", f"FIXTURE_{other}_BYTES=4"])
                    self.assertEqual(image_end(full), FLASH_END)
                    over = self.program(debug, [f"FIXTURE_{kind}_BYTES={8 + spare}", f"FIXTURE_{other}_BYTES=4"],
                                        must_link=False)
                    self.assertNotEqual(over.link.returncode, 0)
                    self.assertIn("region `FLASH' overflowed", over.link.stderr)

    def test_initial_values_follow_the_code_and_variables_land_in_sram(self):
        for debug in (True, False):
            with self.subTest(debug=debug):
                elf = elfimage.load(self.program(debug, ["FIXTURE_DATA_BYTES=64"]).elf)
                data = next(s for s in elf.sections if s.name == ".data")
                self.assertEqual(data.lma, elf.symbol("_etext").value)
                self.assertEqual(data.addr, elf.symbol("_data").value)
                self.assertGreaterEqual(data.addr, BOARD["BOARD_SRAM_START"])
                self.assertEqual(elf.symbol("_edata").value - elf.symbol("_data").value, data.size)

    def test_dynamic_initialiser_does_not_link(self):
        for debug in (True, False):
            with self.subTest(debug=debug):
                p = self.program(debug, ["FIXTURE_CTOR"], must_link=False)
                self.assertNotEqual(p.link.returncode, 0)
                self.assertIn("start-up does not run constructors", p.link.stderr)


if __name__ == "__main__":
    unittest.main()
