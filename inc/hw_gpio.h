// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// hw_gpio.h: GPIO port registers, as offsets from a port base (either window, see hw_memmap.h).
// Each register has one bit per pin in bits 7:0; bits 31:8 are not pins.
//*****************************************************************************

#ifndef TOLVANE_INC_HW_GPIO_H
#define TOLVANE_INC_HW_GPIO_H

//*****************************************************************************
// Register offsets; a set pin bit means what the comment says
//*****************************************************************************
#define GPIO_O_DIR              0x00000400  // pin is an output
#define GPIO_O_AFSEL            0x00000420  // pin is driven by its peripheral
#define GPIO_O_DR2R             0x00000500  // 2 mA drive
#define GPIO_O_DR4R             0x00000504  // 4 mA drive
#define GPIO_O_DR8R             0x00000508  // 8 mA drive
#define GPIO_O_ODR              0x0000050C  // open drain
#define GPIO_O_PUR              0x00000510  // weak pull-up
#define GPIO_O_PDR              0x00000514  // weak pull-down
#define GPIO_O_SLR              0x00000518  // slew-rate control
#define GPIO_O_DEN              0x0000051C  // digital function enabled
#define GPIO_O_AMSEL            0x00000528  // analog function selected

//*****************************************************************************
// Pin bits, the same in every register above
//*****************************************************************************
#define GPIO_PINS_M             0x000000FF  // the eight pins of a port

#endif // TOLVANE_INC_HW_GPIO_H
