// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// gpio.h: GPIO pin configuration: direction or hand-over to a peripheral, and the pad (drive,
// slew rate, open drain, pull-up or pull-down, digital or analog).
//*****************************************************************************

#ifndef TOLVANE_DRIVERS_GPIO_H
#define TOLVANE_DRIVERS_GPIO_H

#include <stdint.h>

//*****************************************************************************
// Pin masks: bit n for pin n; OR several together
//*****************************************************************************
#define GPIO_PIN_0              0x00000001  // pin 0
#define GPIO_PIN_1              0x00000002  // pin 1
#define GPIO_PIN_2              0x00000004  // pin 2
#define GPIO_PIN_3              0x00000008  // pin 3
#define GPIO_PIN_4              0x00000010  // pin 4
#define GPIO_PIN_5              0x00000020  // pin 5
#define GPIO_PIN_6              0x00000040  // pin 6
#define GPIO_PIN_7              0x00000080  // pin 7

//*****************************************************************************
// Direction modes for GPIODirModeSet: bit 0 drives GPIO_O_DIR, bit 1 GPIO_O_AFSEL
//*****************************************************************************
#define GPIO_DIR_MODE_IN        0x00000000  // input
#define GPIO_DIR_MODE_OUT       0x00000001  // output
#define GPIO_DIR_MODE_HW        0x00000002  // driven by its peripheral

//*****************************************************************************
// Drive strengths for GPIOPadConfigSet: bits 0 to 3 drive DR2R, DR4R, DR8R and SLR
//*****************************************************************************
#define GPIO_STRENGTH_2MA       0x00000001  // 2 mA
#define GPIO_STRENGTH_4MA       0x00000002  // 4 mA
#define GPIO_STRENGTH_8MA       0x00000004  // 8 mA
#define GPIO_STRENGTH_8MA_SC    0x0000000C  // 8 mA with slew-rate control

//*****************************************************************************
// Pin types for GPIOPadConfigSet: bits 0 to 3 drive ODR, PUR, PDR and DEN; only the value 0
// (analog) sets AMSEL
//*****************************************************************************
#define GPIO_PIN_TYPE_STD       0x00000008  // push-pull
#define GPIO_PIN_TYPE_STD_WPU   0x0000000A  // push-pull with weak pull-up
#define GPIO_PIN_TYPE_STD_WPD   0x0000000C  // push-pull with weak pull-down
#define GPIO_PIN_TYPE_OD        0x00000009  // open drain
#define GPIO_PIN_TYPE_OD_WPU    0x0000000B  // open drain with weak pull-up
#define GPIO_PIN_TYPE_OD_WPD    0x0000000D  // open drain with weak pull-down
#define GPIO_PIN_TYPE_ANALOG    0x00000000  // analog

#ifdef __cplusplus
extern "C" {
#endif

//*****************************************************************************
// Prototypes
//*****************************************************************************
void GPIODirModeSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulPinIO);
void GPIOPadConfigSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulStrength, uint32_t ulPinType);
void GPIOPinTypeUART(uint32_t ulPort, uint8_t ucPins);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_DRIVERS_GPIO_H
