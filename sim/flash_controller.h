// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// flash_controller.h: what every flash controller model of the virtual target answers besides its
// registers: which bus writes set up or start a flash operation, and what the operation a write
// would start is, decoded by the model itself before anything happens. A host program that must
// not let an operation reach some bytes (the emulator's own image, a debugger's writes) asks the
// controller instead of decoding the commands again, so that a controller is known in one place.
//*****************************************************************************

#ifndef TOLVANE_SIM_FLASH_CONTROLLER_H
#define TOLVANE_SIM_FLASH_CONTROLLER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/bus.h"

namespace sim {

// The flash operation a bus write would start: what it is, in words, where, and the addresses of
// the flash words it may change; none when vWords is empty.
struct FlashCommand {
    std::string sWhat;            // "flash erase of the block"
    uint32_t ulAddr = 0;          // the block, page, word or row it names
    std::vector<uint32_t> vWords;
};

class FlashController : public BusDevice {
public:
    // The page of the peripheral window its registers lie in.
    virtual uint32_t base() const = 0;
    // What a write of ulValue at the bus address ulAddr (a register of the controller, or a word
    // of the flash) would start, from what the controller holds now.
    virtual FlashCommand commandOf(uint32_t ulAddr, uint32_t ulValue) const = 0;
    // True if a write at ulAddr sets up or starts a flash operation (an address, data, a command,
    // or an enable of programming).
    virtual bool setsUpOperation(uint32_t ulAddr) const = 0;
    // The core wrote ulValue to the flash word at ulOffset: a controller that programs words so
    // does it here; others leave the flash alone, as this part's does.
    virtual void flashWrite(uint32_t ulOffset, uint32_t ulValue)
    {
        (void)ulOffset;
        (void)ulValue;
    }
};

// The controller of the one target of this process, the one its part has.
FlashController &TheFlashController();

} // namespace sim

#endif // TOLVANE_SIM_FLASH_CONTROLLER_H
