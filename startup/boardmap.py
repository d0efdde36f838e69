# SPDX-FileCopyrightText: The tolvane authors
# SPDX-License-Identifier: Apache-2.0
"""boardmap.py: the board's memory map as inc/board.h writes it, for the image and layout checks.

inc/board.h is the one place the map is written; its BOARD_ values are plain numbers.
"""

import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "inc", "board.h")


def read(path=HEADER):
    """{name: value} of every BOARD_ definition in the header."""
    with open(path) as f:
        text = f.read()
    values = {m.group(1): int(m.group(2), 0)
              for m in re.finditer(r"^#define\s+(BOARD_\w+)\s+(0x[0-9A-Fa-f]+|[0-9]+)\b", text, re.M)}
    if not values:
        raise ValueError(f"{path} defines no BOARD_ value")
    return values


BOARD = read()
