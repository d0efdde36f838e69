// SPDX-FileCopyrightText: The tolvane authors
// SPDX-License-Identifier: Apache-2.0
//*****************************************************************************
// softeeprom.h: an emulated EEPROM of 255 sixteen-bit variables (IDs 0 to 254) kept in flash.
//
// Every write appends one 32-bit entry to the active page of a ring of flash pages; when the
// active page is full, the newest entry of every ID is copied into the next page (the swap). Two
// header words per page let SoftEEPROMInit find its place again after any reset, including one in
// the middle of a swap, a clear or the formatting of a blank region.
//
// This header is the one description of the persisted layout. Hold a flash dump against it.
// softeeprom_layout.h gives its facts names for code (constants and constexpr functions), which
// the store and every tool that reads its flash use. The calls below have C linkage and compile as
// C11 as well as C++.
//
// REGION AND PAGES
//   The region runs from the start (inclusive) to the end (exclusive), both multiples of 0x1000
//   (or of the flash's erase block, where that is larger); it never starts at address 0, where the
//   part's vector table lies.
//   It is cut into pages of the page size (a multiple of the erase block, 1 KB on this part; at
//   most 256 KB): page k starts at start + k * page size. Between 2 and 255 pages, and the region a
//   whole number of pages. All words are little-endian.
//   The flash is reached through a port (ports/softeeprom_port.h), whose program unit picks the format:
//   units of 1, 2 or 4 bytes take the layout below (formats 1 and 2); units of 8, 16 or 32 bytes
//   take format 3 (FORMAT 3, further down). On flash erased to a value other than 0xFF, every byte
//   is stored XORed with (that value XOR 0xFF), so that all the tables read the same: an erased
//   byte reads 0xFF, a program clears bits.
//
// PAGE LAYOUT
//   | Offset | Size | Field          | Erased value | Contents                                     |
//   |--------|------|----------------|--------------|----------------------------------------------|
//   | 0      | 4    | status counter | 0xFFFFFFFF   | the page's sequence number (0 is valid)      |
//   | 4      | 4    | used marker    | 0xFFFFFFFF   | written 0x00000000 to retire the page;       |
//   |        |      |                |              | any value but 0xFFFFFFFF reads as retired,   |
//   |        |      |                |              | but only 0 was written by the store (below)  |
//   | 8      | n*4  | entry slots    | 0xFFFFFFFF   | n = page size / 4 - 2 (510 for 2 KB, 254 for |
//   |        |      |                |              | 1 KB), filled upward; erased = empty slot    |
//
// ENTRY WORD
//   | Bits  | Field | Contents                                                            |
//   |-------|-------|---------------------------------------------------------------------|
//   | 31:24 | ID    | 0 to 254; 255 is an erased word, never a variable                   |
//   | 23:16 | check | the number of 0 bits among the ID and the value (bits 31:24 and     |
//   |       |       | 15:0): 1 to 24. 0 marks an entry of format 1, which had no check    |
//   |       |       | byte, and is accepted as it is (FORMATS, below)                     |
//   | 15:0  | value | the variable's value                                                |
//   ID 5 = 0x04D2 is the word 0x051104D2, bytes D2 04 11 05 (the ID and the value have 17 bits
//   at 0; SoftEEPROMCheckByte(5, 0x04D2) is 0x11). ID 0 = 0 is 0x00180000, ID 254 = 0xFFFF is
//   0xFE01FFFF: no entry is erased.
//   A word is an entry when its ID is not 255 and its check byte is 0 or its count. Any other
//   word is no entry: it holds its slot, reads pass over it to an older entry of the ID, and a
//   swap does not copy it. A write programs its slot once. A program torn by a power cut leaves
//   some of the word's 0 bits at 1 and sets none: the ID and value then have fewer 0 bits than
//   the count meant for them, while the count byte, whose bits can only have stayed at 1, reads
//   at least that count (and never 0). So no torn program reads as an entry.
//   An ID's current value is its entry at the highest address of the active page. A swap copies
//   each entry's word unchanged, check byte included, so entries of format 1 keep 0.
//
// FORMATS: the versions of this layout, told apart by each entry's check byte. The region, the
// pages, their header words and states and the ring are the same in both.
//   | Format | Check byte of its entries                       | Written by                   |
//   |--------|-------------------------------------------------|------------------------------|
//   | 1      | 0: none                                         | the store before the check   |
//   |        |                                                 | byte                         |
//   | 2      | the count of 0 bits among the ID and the value  | the store today              |
//   | 3      | one entry per program unit of 8 to 32 bytes, in | the store today on flash of  |
//   |        | a unit guarded by a check word (FORMAT 3)       | such units                   |
//   A store of format 2 reads formats 1 and 2, and a region may hold entries of both: a swap
//   copies every entry as it stands. Format 3 lives on other flash than formats 1 and 2 (its
//   program unit picks it), so no region holds both. A next format takes the next number and a row
//   here, saying what marks its entries or pages and what a store of the earlier formats makes of
//   them. tSoftEEPROMFormat (softeeprom_layout.h) names the formats; tolvane-flash counts the
//   entries of each.
//
// PREPARING THE NEXT PAGE (SoftEEPROMPrepare): P1 ... Pk erase the blocks of B, the page after the
// active page A, lowest first, one per call, while A may still have free slots. The swap (or a
// clear) then erases only the blocks this run has not erased already: none once B is ready.
//   | Reset after        | Region found                               | Opening                      |
//   |--------------------|--------------------------------------------|------------------------------|
//   | P1 ... Pk done     | A active; B free, or its first blocks      | accept: A as it stands; the  |
//   |                    | erased and the rest as they were           | next swap erases B again     |
//   | Pj torn, j > 1     | A active; B's header as it was             | accept: A as it stands       |
//   | P1 torn            | A active, B's header the leftover of a     | accept: A as it stands (the  |
//   |                    | torn erase: free, used, or active without  | leftover rows of the table   |
//   |                    | A's counter + 1                            | above; a leftover reading    |
//   |                    |                                            | active is passed over)       |
//   In format 3 a torn erase leaves a counter that holds nothing or B's old one, below A's.
//
// FORMAT 3: program units of U = 8, 16 or 32 bytes, each programmed once, whole
//   | Offset | Size | Field          | Contents                                                |
//   |--------|------|----------------|---------------------------------------------------------|
//   | 0      | U    | status counter | word 0 the counter, word 1 its complement, the rest 0   |
//   | U      | U    | used marker    | every byte 0 to retire the page; erased: not retired    |
//   | 2U     | n*U  | entry slots    | n = page size / U - 2 (254 for 2 KB pages of 8 bytes);  |
//   |        |      |                | word 0 the entry word of format 2 (check byte included),|
//   |        |      |                | word 1 its complement, the rest 0; erased = empty slot  |
//   A unit holds its word 0 when word 1 is the complement and the rest is 0; any other unit that
//   is not erased (a program torn by a power cut, the leftover of a torn erase, a unit whose read
//   gives the flash's uncorrectable-error fault) holds nothing: as a slot it is no entry and stays
//   taken, as a counter it is none (the page reads free), as a marker it reads retired. A unit of
//   random bits holds a word with odds of at most 2^-32, and a program torn while clearing bits
//   never does. The page states are those of the table below, from these fields.
//   Opening: the page with the greatest counter is the newest page made active (a page gets its
//   counter only after its copies), so:
//   | Region found                               | Opening                                      |
//   |--------------------------------------------|----------------------------------------------|
//   | no page with a counter                     | format: erases the first page, counter 0     |
//   | the greatest counter on a page not retired | accept: that page, whatever other page still |
//   |                                            | reads active (a retire cut short); on flash  |
//   |                                            | programmed once the page is taken as full,   |
//   |                                            | so the next write swaps into a page it erases|
//   | the greatest counter on a retired page     | complete-clear: as in the table further down |
//   The steps of swap and writing are those of formats 1 and 2; a clear starts the next page
//   first: C2 erase B; C3 program B's counter (A's + 1): B is the newest; C1 program A's marker.
//   On flash programmed once no unit is ever programmed twice: every program goes to a unit
//   erased in the same run of the store, but a marker, which the store programs only on a page
//   whose successor has no counter yet. A marker that fails to program is left as it is.
//
// PAGE STATES (from the two header words only; stored nowhere else)
//   | State  | Status counter   | Used marker      |
//   |--------|------------------|------------------|
//   | free   | 0xFFFFFFFF       | anything         |
//   | active | not 0xFFFFFFFF   | 0xFFFFFFFF       |
//   | used   | not 0xFFFFFFFF   | not 0xFFFFFFFF   |
//   free -> active by programming the counter, active -> used by programming the marker to 0,
//   back to free only by erasing the page. A consistent region has exactly one active page.
//   The store programs no marker but 0: a used page whose marker is another value was either
//   left so by a marker program cut short, or is what a torn erase left of a retired page. An
//   erase only sets bits, so such a leftover's counter still holds every bit of its old one.
//
// THE RING AND THE COUNTERS
//   The page after P is P + page size, or the first page when that reaches the end; the page
//   before the first page is the last. A freshly formatted first page has counter 0; every page
//   that becomes active later gets the counter of the page it follows (the page it was swapped or
//   cleared out of, or the page retired last) plus 1, in unsigned 32-bit arithmetic. So the page
//   before the active page is either used with a counter one less, or not used at all.
//
// FLASH STEPS OF EACH SEQUENCE (A the active page, B the page after it)
//   | Sequence   | Steps, in order                                                             |
//   |------------|-----------------------------------------------------------------------------|
//   | swap       | S1 erase B; S2 program the copies into B (newest first, from B + 8, in      |
//   |            | chunks of 24 bytes, then 128, then the rest); S3 program B's counter        |
//   |            | (A's + 1): B active; S4 program A's used marker to 0: A used                |
//   | write      | W1 program the entry into A's first empty slot                              |
//   | clear      | C1 program A's used marker to 0; C2 erase B; C3 program B's counter (A's+1) |
//   | formatting | F1 erase the first page; F2 program its counter 0                           |
//
// WHAT OPENING DOES AFTER A RESET BETWEEN ANY TWO STEPS
//   Each case of opening is a group of rows below; SoftEEPROMInit records the case it takes
//   (tSoftEEPROMOpening: SOFTEEPROM_OPENING_FORMAT for "format", and so on), and tolvane-flash
//   names it so.
//   | Case, reset after  | Region found                               | Opening                      |
//   |--------------------|--------------------------------------------|------------------------------|
//   | format: F1         | no active, no used page                    | a blank region: erases the   |
//   |                    |                                            | first page and gives it      |
//   |                    |                                            | counter 0; opens empty       |
//   | accept: S1, S2     | one active page A, full; B without counter | A as it stands, full: the    |
//   |                    |                                            | next write repeats the swap  |
//   | accept: W1 torn    | one active page; its top slot no entry (a  | as it stands; the slot stays |
//   |                    | check byte that is not the count)          | taken and the ID reads its   |
//   |                    |                                            | older value                  |
//   | accept: S4, C3     | one active page B, A before it used with   | B as it stands               |
//   |                    | B's counter - 1                            |                              |
//   | accept: (S1 erase  | one active page, full, whose predecessor   | as it stands: the            |
//   |   torn)            | reads used with a marker other than 0 and  | predecessor is no retired    |
//   |                    | a counter holding every bit of the active  | page but the leftover of the |
//   |                    | page's counter - 1, but not that counter   | torn erase                   |
//   | resume-swap: S3    | two active pages, A full                   | a swap was cut short: takes  |
//   |                    |                                            | the first full active page,  |
//   |                    |                                            | full; the next write repeats |
//   |                    |                                            | the swap                     |
//   | resume-swap: (S1   | two active pages: A full, and B after it   | takes the full page A; the   |
//   |   erase torn)      | without A's counter + 1 (in a ring of two, | next write repeats the swap  |
//   |                    | its counter holds every bit of A's - 1)    |                              |
//   | accept: (P1 erase  | two active pages: A not full, and B after  | takes A as it stands; B is   |
//   |   torn)            | it without A's counter + 1 (in a ring of   | the leftover of a torn       |
//   |                    | two, its counter holds every bit of A's -  | preparation                  |
//   |                    | 1 but is not that counter)                 |                              |
//   | complete-clear:    | no active page, some used                  | a clear was cut short:       |
//   |   C1, C2           |                                            | erases the page after the    |
//   |                    |                                            | most recently used one and   |
//   |                    |                                            | gives it that counter + 1;   |
//   |                    |                                            | opens empty                  |
//   | complete-clear:    | no active page; used pages, some with      | as C1, C2, but the most      |
//   |   (C2 or a         | marker 0, the rest the leftovers of torn   | recently used page is sought |
//   |   recovery torn)   | erases with garbage counters               | among those with marker 0    |
//   | rebuild: (C2 erase | one active page whose predecessor is used, | the active page does not     |
//   |   half done)       | marker 0, with a counter that does not     | follow: erases it and gives  |
//   |                    | precede it                                 | it the predecessor's counter |
//   |                    |                                            | + 1; opens empty             |
//   | refuse             | three or more active pages                 | ERR_ACTIVE_PG_CNT; touches   |
//   |                    |                                            | nothing, the store stays     |
//   |                    |                                            | closed                       |
//   | refuse             | two active pages, neither full             | ERR_TWO_ACTIVE_NO_FULL; as   |
//   |                    |                                            | above                        |
//   An opening erases at most one page and programs at most one word.
//*****************************************************************************

#ifndef TOLVANE_SOFTEEPROM_SOFTEEPROM_H
#define TOLVANE_SOFTEEPROM_SOFTEEPROM_H

#include <stdint.h>

#include "inc/hw_types.h"
#include "softeeprom/softeeprom_layout.h"
#include "ports/softeeprom_port.h"

#ifdef __cplusplus
extern "C" {
#endif

//*****************************************************************************
// Results of the store operations: 0 for success, otherwise one of these.
//*****************************************************************************
#define ERR_NOT_INIT            0x0001  // the store has not been opened
#define ERR_ILLEGAL_ID          0x0002  // the ID is 255 or greater
#define ERR_PG_ERASE            0x0003  // a page failed to erase
#define ERR_PG_WRITE            0x0004  // programming or its read-back failed
#define ERR_ACTIVE_PG_CNT       0x0005  // opening found more than two active pages
#define ERR_RANGE               0x0006  // the region lies beyond the flash or is not usable
#define ERR_AVAIL_ENTRY         0x0007  // after a swap the new page has no empty slot
#define ERR_TWO_ACTIVE_NO_FULL  0x0008  // opening found two active pages, neither full
#define ERR_NULL_OUTPUT         0x0009  // an output pointer is NULL
#define ERR_SWAP                0x8000  // flag: the failure happened during a swap

//*****************************************************************************
// USING THE STORE
//
// One store, one caller at a time. The store keeps its place in module variables and its swap's
// buffer, so a program has one store; a second SoftEEPROMInit reopens it over the region it is
// given, and what stood before is forgotten. No call is re-entrant: none may start while another
// runs, so none may come from an interrupt handler unless every other call runs with that
// interrupt masked. Every call is synchronous: it returns once its flash operations are done.
// Under an RTOS, build the store with the lock hooks (SoftEEPROMLock, below) and any thread may
// call it; a call still never comes from an interrupt handler (it would wait on the mutex), and
// SoftEEPROMOpeningGet, SoftEEPROMPortGet and SoftEEPROMCheckByte, which only read, take no lock.
//
// Interrupts while the flash is busy. A program or erase holds off every fetch from flash until it
// ends, so an interrupt whose vector table or handler lies in flash waits for it: up to 20 ms, the
// erase of one 1 KB block. Where that latency matters, run them from SRAM.
//
// A clock change after opening. SoftEEPROMInit sets the flash controller's timing from
// SysCtlClockGet(): the controller counts that many cycles as a microsecond of every program and
// erase. After SysCtlClockSet, call FlashUsecSet(SysCtlClockGet() / 1000000) (drivers/flash.h)
// before the next write or clear, or open the store again (which costs an opening). Without it a
// faster clock makes every program and erase shorter than the flash needs: a word may read back
// right and still not keep its charge, which the store's read-back cannot see. A slower clock
// makes them longer than needed: safe, but every call blocks longer.
//
// How long a call blocks, with 2 KB pages, measured by make profile on the release image (README)
// with the flash times of the virtual target: 20 us to program a word, 20 ms to erase a 1 KB
// block, the longest that data sheets of parts of this class give. Worst case first:
//   | Call                                                   | at 8 MHz      | at 50 MHz     |
//   |--------------------------------------------------------|---------------|---------------|
//   | SoftEEPROMWrite with a swap, 255 live IDs              | 50 ms         | 46 ms         |
//   | SoftEEPROMWrite with a swap, 16 live IDs               | 42 ms         | 41 ms         |
//   | SoftEEPROMWrite, no swap                               | 34 to 43 us   | 22 to 24 us   |
//   | SoftEEPROMRead of an ID absent from a full page        | 450 us        | 72 us         |
//   | SoftEEPROMClear                                        | 40 ms         | 40 ms         |
//   | SoftEEPROMInit of a blank region (and one that         | 40 ms         | 40 ms         |
//   |   completes a clear or rebuilds a page: one erase)     |               |               |
//   | SoftEEPROMInit of a full page (half full: about half)  | 0.6 ms        | 0.1 ms        |
//   | With the next page prepared (SoftEEPROMPrepare):       |               |               |
//   |   SoftEEPROMWrite with a swap, 255 live IDs            | 10 ms         | 6.0 ms        |
//   |   SoftEEPROMWrite with a swap, 16 live IDs             | 2.0 ms        | 0.6 ms        |
//   |   SoftEEPROMClear                                      | 69 us         | 45 us         |
//   | SoftEEPROMPrepare: one call, one block erased          | 20 ms         | 20 ms         |
//   | SoftEEPROMPrepare once the next page is ready          | a few us      | a few us      |
// A swap erases one page (two 1 KB blocks: 40 ms) and programs one word for each live ID and three
// more, so it takes about 40 ms + 20 us per live ID + the processor's share; a clear and a
// formatting erase one page and program one or two words. A write swaps once every
// ulWritesPerSwap writes (SoftEEPROMStatusGet).
// Preparing. A firmware that cannot wait for an erase at an unknown write calls SoftEEPROMPrepare
// from its idle loop, where it may wait for one block erase, until the next page is ready; it may
// ask SoftEEPROMStatusGet first (ulNextWriteErases, and ulFreeSlots: the writes left before the
// swap). A swap into the prepared page then only copies the live IDs (the rows above); a firmware
// that never calls it erases as before. A power cut during a preparation loses nothing: the next
// opening takes the active page as it stands (PREPARING THE NEXT PAGE).
//
// THE REGION: what SoftEEPROMInit refuses, rule by rule in the order it tests them. A refused
// region touches nothing.
//   | Rule                                                      | Broken                      |
//   |-----------------------------------------------------------|-----------------------------|
//   | the end at most the flash size (SysCtlFlashSizeGet on     | ERR_RANGE                   |
//   |   this part; a port's open call elsewhere), as given,     |                             |
//   |   before it is aligned                                    |                             |
//   | the end a multiple of 0x1000                              | not refused: brought down   |
//   |                                                           |   (0x5400 is taken as 0x5000) |
//   | the start a multiple of 0x1000                            | ERR_RANGE: ..._MISALIGNED   |
//   | the start below the (aligned) end                         | ERR_RANGE: ..._EMPTY        |
//   | the page size a non-zero multiple of the erase block      | ERR_RANGE: ..._PAGE_BLOCKS  |
//   | the page size at most 256 KB                              | ERR_RANGE: ..._PAGE_TOO_LARGE |
//   | the region a whole number of pages                        | ERR_RANGE: ..._PARTIAL_PAGE |
//   | 2 to 255 pages                                            | ERR_RANGE: ..._PAGE_COUNT   |
//   | the start not 0, where the vector table lies              | ERR_RANGE: ..._AT_ZERO      |
//   | the start at or above the end of the flash the running    | ERR_RANGE                   |
//   |   image occupies: _vImageEnd of the link script           |                             |
// The image's end is the link script's _vImageEnd (tolvane_add_firmware's link script defines it),
// from address 0; the store refers to the symbol weakly, so an image linked without it opens any
// region unchecked, and on the host, whose flash holds no image, nothing is checked.
// One code covers every rule. Past the flash size, SoftEEPROMRegionFault(ulStart, ulEnd & ~0xFFF,
// ulSize) (softeeprom_layout.h) gives the rule broken, as SOFTEEPROM_REGION_..., and tolvane-flash
// says it in words for the same --region and --page-size. The debug build also reports through
// ASSERT an end not above the start, a start or an end that is not a multiple of 0x1000, a page
// size that is not a multiple of 1 KB and fewer than two pages, and carries on to the tests above.
//*****************************************************************************

// Opens the store over the region ulStart to ulEnd (exclusive) with pages of ulSize bytes, after
// setting the flash timing from the system clock. Formats a blank region and recovers from a
// swap, clear or formatting cut short (see the tables above). Returns 0, ERR_RANGE (the region
// breaks a rule above; nothing is touched), ERR_PG_ERASE, ERR_PG_WRITE, ERR_ACTIVE_PG_CNT or
// ERR_TWO_ACTIVE_NO_FULL. A call that fails after the range tests leaves the store closed.
int32_t SoftEEPROMInit(uint32_t ulStart, uint32_t ulEnd, uint32_t ulSize);

// Gives ucID (0 to 254) the value usData, swapping first if the active page is full. Returns 0,
// ERR_NOT_INIT, ERR_ILLEGAL_ID, ERR_PG_WRITE (the entry was not stored), or from the swap
// ERR_SWAP | ERR_PG_ERASE, ERR_SWAP | ERR_PG_WRITE (the full page still holds everything) or
// ERR_SWAP | ERR_AVAIL_ENTRY (the swap completed into a page left full; the value is not stored).
int32_t SoftEEPROMWrite(uint16_t ucID, uint16_t usData);

// The check byte (bits 23:16) of the entry for ucID = usData: the number of 0 bits among the ID
// and the value, never 0 for an ID below 255. For tools that read a flash image with the store's
// own rule.
uint8_t SoftEEPROMCheckByte(uint8_t ucID, uint16_t usData);

// Looks up the current value of ucID. On success sets *pbFound and *pusData: true and the value,
// or false and 0xFFFF. Returns 0, ERR_NOT_INIT or ERR_ILLEGAL_ID (outputs untouched then). Both
// outputs must point somewhere.
int32_t SoftEEPROMRead(uint8_t ucID, uint16_t *pusData, tBoolean *pbFound);

// Forgets every value: retires the active page and starts the next page of the ring empty.
// Returns 0, ERR_NOT_INIT, ERR_PG_ERASE or ERR_PG_WRITE. After a failure that left the active
// page retired in flash, reads still see its values and the next write swaps out of it first.
int32_t SoftEEPROMClear(void);

// Where the store stands and how worn its flash is, as SoftEEPROMStatusGet reports it. Every
// field is a plain 32-bit count or flash address.
typedef struct {
    uint32_t ulPageSize;       // bytes per page
    uint32_t ulPageCount;      // pages in the ring
    uint32_t ulActivePage;     // flash address of the active page
    uint32_t ulCounter;        // its status counter: the swaps and clears since the formatting
    uint32_t ulMostErases;     // erases of the most worn page (the first): ulCounter / ulPageCount + 1
    uint32_t ulFreeSlots;      // empty slots in the active page: writes that store without a swap
    uint32_t ulLiveIDs;        // IDs that hold a value, which the next swap copies
    uint32_t ulWritesPerSwap;  // slots per page less ulLiveIDs: writes from one swap to the next
                               // while the same IDs are written; 0 when every write swaps and
                               // fails with ERR_SWAP | ERR_AVAIL_ENTRY
    uint32_t ulNextEntry;      // flash address of the slot the next write programs; the active
                               // page's end when it is full and the next write swaps first
    uint32_t ulNextWriteErases;  // erase blocks the next write erases: 0 when it does not swap or
                                 // swaps into a page SoftEEPROMPrepare has made ready
} tSoftEEPROMStatus;

// Fills *psStatus with where the open store stands. Costs no flash operation: it reads the active
// page's counter and each of its slots once, as a read of an absent ID does, and checks the first
// entry of each live ID as a swap does. Returns 0, ERR_NOT_INIT or ERR_NULL_OUTPUT (psStatus is
// NULL; the debug build also reports it through ASSERT); *psStatus is untouched on an error.
// Page k of the ring (k = 0 at the region start) has been erased (ulCounter - k) / ulPageCount + 1
// times when k <= ulCounter, else never: every page that becomes active is erased first, in ring
// order from the first. A swap or clear repeated after a power cut
// or a failed flash operation erases once more without counting, so these are the least the pages
// have had.
int32_t SoftEEPROMStatusGet(tSoftEEPROMStatus *psStatus);

// Erases, ahead of time, one erase block of the page the next swap moves into, so that the swap
// (or a clear) need not: call it from the idle loop until *pbReady (if given) turns true, and no
// call waits for more than one block erase. Only this run's own erases count: after a reset, or
// once a swap or a clear has moved the store on, the next page is prepared anew. Power may fail
// at any point: the opening takes a page whose preparation was cut short as the leftover of a torn
// erase (PREPARING THE NEXT PAGE, above). Returns 0, ERR_NOT_INIT or ERR_PG_ERASE (the block is
// erased again by the next call, or by the swap).
int32_t SoftEEPROMPrepare(tBoolean *pbReady);

// Lock hooks. A store built with SOFTEEPROM_LOCKS (TOLVANE_STORE_LOCKS=ON) calls SoftEEPROMLock
// when each of SoftEEPROMInit, SoftEEPROMWrite, SoftEEPROMRead, SoftEEPROMClear,
// SoftEEPROMStatusGet, SoftEEPROMPrepare and SoftEEPROMPortSet starts, and SoftEEPROMUnlock when it
// returns. The firmware defines both over one mutex of its RTOS to serialise every call; weak
// defaults that do nothing stand in otherwise. Neither is called from within another call.
void SoftEEPROMLock(void);
void SoftEEPROMUnlock(void);

// Makes psPort (ports/softeeprom_port.h) the flash of the next SoftEEPROMInit, and closes the
// store: a store open on one flash is never carried to another. NULL gives back this part's flash
// controller (ports/fmc/). Returns 0, or ERR_RANGE (nothing changed) for a geometry outside the
// port's limits, a port without an erase or program call, units programmed once under 8 bytes,
// or any port but NULL in a store built with a fixed port. A store built with a fixed port
// (TOLVANE_STORE_PORT=fmc, the default for images of this part) has this part's flash driver
// compiled in as constants and direct calls; one built with run-time ports
// (TOLVANE_STORE_PORT=runtime, the default elsewhere) starts on this part's flash driver too.
int32_t SoftEEPROMPortSet(const tSoftEEPROMPort *psPort);

// The port the store uses now: what SoftEEPROMPortSet last took, or this part's.
const tSoftEEPROMPort *SoftEEPROMPortGet(void);

// The case the last SoftEEPROMInit took from the table above (SOFTEEPROM_OPENING_FORMAT for
// "format", and so on): SOFTEEPROM_OPENING_NONE before the first, or when the range tests refused
// the region; a case whose flash step failed is still the case taken. For firmware that logs its
// recoveries, and for tools that explain a flash image by the store's own decisions.
tSoftEEPROMOpening SoftEEPROMOpeningGet(void);

#ifdef __cplusplus
}
#endif

#endif // TOLVANE_SOFTEEPROM_SOFTEEPROM_H
