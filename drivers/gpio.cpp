// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// gpio.cpp: GPIO pin configuration driver. Sets the direction, the hand-over to a peripheral and
// the pad of the named pins of one port by read-modify-write of the port's per-pin registers;
// other pins keep their settings. The port's registers are the only state.
//*****************************************************************************

#define ASSERT_FILE "../gpio"

#include "drivers/gpio.h"

#include "drivers/debug.h"
#include "inc/hw_gpio.h"
#include "inc/hw_memmap.h"
#include "inc/hw_types.h"

#ifdef DEBUG
// True for the base of each port A to J (there is no I), in either window.
static tBoolean GPIOBaseValid(uint32_t ulPort)
{
    switch (ulPort) {
    case GPIO_PORTA_BASE:
    case GPIO_PORTA_AHB_BASE:
    case GPIO_PORTB_BASE:
    case GPIO_PORTB_AHB_BASE:
    case GPIO_PORTC_BASE:
    case GPIO_PORTC_AHB_BASE:
    case GPIO_PORTD_BASE:
    case GPIO_PORTD_AHB_BASE:
    case GPIO_PORTE_BASE:
    case GPIO_PORTE_AHB_BASE:
    case GPIO_PORTF_BASE:
    case GPIO_PORTF_AHB_BASE:
    case GPIO_PORTG_BASE:
    case GPIO_PORTG_AHB_BASE:
    case GPIO_PORTH_BASE:
    case GPIO_PORTH_AHB_BASE:
    case GPIO_PORTJ_BASE:
    case GPIO_PORTJ_AHB_BASE:
        return 1;
    default:
        return 0;
    }
}
#endif

// Sets the bits of ucPins in the register at ulReg when ulBit is non-zero, clears them otherwise;
// one read and one write, whatever the mask.
static void GPIOPinBitsSet(uint32_t ulReg, uint8_t ucPins, uint32_t ulBit)
{
    if (ulBit) {
        HWREG(ulReg) |= ucPins;
    } else {
        HWREG(ulReg) &= ~static_cast<uint32_t>(ucPins);
    }
}

// Sets the pins ucPins of the port at ulPort to input, output or hardware control
// (GPIO_DIR_MODE_IN, _OUT or _HW): bit 0 of ulPinIO goes to GPIO_O_DIR, bit 1 to GPIO_O_AFSEL.
// A base that is not a port is reported in the debug build and used all the same.
void GPIODirModeSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulPinIO)
{
    ASSERT(GPIOBaseValid(ulPort));
    ASSERT(ulPinIO <= GPIO_DIR_MODE_HW);

    GPIOPinBitsSet(ulPort + GPIO_O_DIR, ucPins, ulPinIO & 1);
    GPIOPinBitsSet(ulPort + GPIO_O_AFSEL, ucPins, ulPinIO & 2);
}

// Sets the pad of the pins ucPins of the port at ulPort: drive strength ulStrength (a
// GPIO_STRENGTH_ constant) and pin type ulPinType (a GPIO_PIN_TYPE_ constant). Any value is
// applied bit by bit; only GPIO_PIN_TYPE_ANALOG selects the analog function.
void GPIOPadConfigSet(uint32_t ulPort, uint8_t ucPins, uint32_t ulStrength, uint32_t ulPinType)
{
    ASSERT(GPIOBaseValid(ulPort));
    ASSERT((ulStrength == GPIO_STRENGTH_2MA) || (ulStrength == GPIO_STRENGTH_4MA) ||
           (ulStrength == GPIO_STRENGTH_8MA) || (ulStrength == GPIO_STRENGTH_8MA_SC));
    ASSERT((ulPinType == GPIO_PIN_TYPE_STD) || (ulPinType == GPIO_PIN_TYPE_STD_WPU) ||
           (ulPinType == GPIO_PIN_TYPE_STD_WPD) || (ulPinType == GPIO_PIN_TYPE_OD) ||
           (ulPinType == GPIO_PIN_TYPE_OD_WPU) || (ulPinType == GPIO_PIN_TYPE_OD_WPD) ||
           (ulPinType == GPIO_PIN_TYPE_ANALOG));

    GPIOPinBitsSet(ulPort + GPIO_O_DR2R, ucPins, ulStrength & 1);
    GPIOPinBitsSet(ulPort + GPIO_O_DR4R, ucPins, ulStrength & 2);
    GPIOPinBitsSet(ulPort + GPIO_O_DR8R, ucPins, ulStrength & 4);
    GPIOPinBitsSet(ulPort + GPIO_O_SLR, ucPins, ulStrength & 8);
    GPIOPinBitsSet(ulPort + GPIO_O_ODR, ucPins, ulPinType & 1);
    GPIOPinBitsSet(ulPort + GPIO_O_PUR, ucPins, ulPinType & 2);
    GPIOPinBitsSet(ulPort + GPIO_O_PDR, ucPins, ulPinType & 4);
    GPIOPinBitsSet(ulPort + GPIO_O_DEN, ucPins, ulPinType & 8);
    GPIOPinBitsSet(ulPort + GPIO_O_AMSEL, ucPins, ulPinType == GPIO_PIN_TYPE_ANALOG);
}

// Hands the pins ucPins of the port at ulPort to their UART: hardware control, 2 mA push-pull,
// digital.
void GPIOPinTypeUART(uint32_t ulPort, uint8_t ucPins)
{
    ASSERT(GPIOBaseValid(ulPort));

    GPIODirModeSet(ulPort, ucPins, GPIO_DIR_MODE_HW);
    GPIOPadConfigSet(ulPort, ucPins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}
