// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// flash_ctrl_model.h: the flash controller: single-word programming, block erase, the 32-word write
// buffer and the access-error status.
//
// A command takes effect on the array when it is written and then runs for its time: a block erase
// kEraseMicroseconds, each programmed word kProgramMicroseconds (a buffered write programs its
// valid words one after the other), a refused operation no time at all. The controller times a
// microsecond as USECRL + 1 system clock cycles, so the firmware's FlashUsecSet decides how long a
// command lasts in cycles, and a clock changed without it makes every command too short or too
// long. The command bit reads as set until the command ends; a buffered write clears FWBVAL then.
//
// The firmware runs from flash, and the flash cannot be read while it is programmed or erased: the
// processor's instruction fetches wait until the command ends. So the first poll of a running
// command's bit sees it set, the fetch of the next instruction of the polling loop waits, and the
// poll after it sees the bit clear. The model adds that wait to the target's time at the read that
// saw the bit set. (Code run from SRAM could poll all the while; the firmware has none.)
//
// A write with the wrong key, or with no single known command bit, does nothing. On a part without
// the write buffer, FMC2, FWBVAL and FWBN do not exist (bus fault). Left out: mass erase, the
// commit of protection registers, the interrupt mask (FCIM) and the programming-done status
// (PRIS), a command written while one runs (the driver never does), stalls of data reads of the
// flash (the driver polls before anything else), and FMA's address-bit masking (the whole word is
// kept, so that an address beyond the flash is refused).
//
// The controller is this part's: it drives an array of this part's geometry only (1 KB blocks,
// 32-bit units, erased to 0xFF, no ECC). On an array of any other geometry every erase and program
// command is refused with the access error, and the array is left alone.
//*****************************************************************************

#ifndef TOLVANE_SIM_FLASH_CTRL_MODEL_H
#define TOLVANE_SIM_FLASH_CTRL_MODEL_H

#include <stdint.h>

#include "inc/hw_flash.h"
#include "sim/flash_controller.h"

namespace sim {

class FlashArrayModel;
class SysCtlModel;

class FlashCtrlModel final : public FlashController {
public:
    // How long the array takes, in the controller's microseconds: the longest that data sheets of
    // microcontrollers with this kind of flash (1 KB erase blocks, 32-bit words) give for a word
    // program and a block erase, so that the times the store's calls take on the virtual target
    // are worst cases. A part whose data sheet gives other figures scales the flash share of each
    // time by them.
    static constexpr uint32_t kProgramMicroseconds = 20;     // one 32-bit word
    static constexpr uint32_t kEraseMicroseconds = 20000;    // one 1 KB block
    // The only geometry of array the controller drives.
    static constexpr FlashGeometry kGeometry{FLASH_ERASE_SIZE, FLASH_PROGRAM_SIZE, 0xFF, false};

    FlashCtrlModel(FlashArrayModel &rArray, const SysCtlModel &rSysCtl, Bus &rBus)
        : m_rArray(rArray), m_rSysCtl(rSysCtl), m_rBus(rBus)
    {
    }

    uint32_t read32(uint32_t ulOffset) override;
    void write32(uint32_t ulOffset, uint32_t ulValue) override;
    void reset() override;

    uint32_t base() const override { return FLASH_CTRL_BASE; }
    // FMC's program and erase commands, and FMC2's buffered write of the valid buffer words.
    FlashCommand commandOf(uint32_t ulAddr, uint32_t ulValue) const override;
    // FMA, FMD, FMC, FMC2, FWBVAL and the write buffer.
    bool setsUpOperation(uint32_t ulAddr) const override;

private:
    void requireBuffer(uint32_t ulOffset, bool bWrite) const;
    // True if the array is of kGeometry.
    bool drivesArray() const;
    // One word programmed through the array, or refused (false) on an array of another geometry.
    bool programWord(uint32_t ulAddr, uint32_t ulValue);
    void command(uint32_t ulValue);
    void bufferedWrite(uint32_t ulValue);
    // The cycle at which a command of ulMicroseconds started now ends.
    uint64_t endAfter(uint64_t ulMicroseconds) const;
    // Ends the buffered write if its time is up.
    void settle();
    // The read of a command register while its command runs: returns ulBit, and the processor's
    // next fetch from flash waits for the end.
    uint32_t busy(uint32_t ulBit, uint64_t ullEnd);

    FlashArrayModel &m_rArray;
    const SysCtlModel &m_rSysCtl;
    Bus &m_rBus;
    uint32_t m_ulFma = 0;
    uint32_t m_ulFmd = 0;
    uint32_t m_ulFmcBit = 0;     // command bit of the running FMC command, 0 when none runs
    uint64_t m_ullFmcEnd = 0;    // the cycle at which it ends
    bool m_bFmc2Running = false; // a buffered write runs
    uint64_t m_ullFmc2End = 0;
    uint32_t m_ulRis = 0;
    uint32_t m_ulFwbVal = 0;
    uint32_t m_pulFwb[32] = {};
};

} // namespace sim

#endif // TOLVANE_SIM_FLASH_CTRL_MODEL_H
