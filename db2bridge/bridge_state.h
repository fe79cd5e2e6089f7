// Module state of the bridge, shared by its source files.
#pragma once

#include <cstdint>
#include <memory>

#include "db2bridge/vlmdb2.h"
#include "db2client/esql.h"

namespace vlmdb2 {

constexpr int kSlots = 16;
constexpr const char* kLocation = "VLMDB2";

// A slot's descriptor area and its data buffers and indicators, one block.
struct SlotDA {
  std::unique_ptr<unsigned char[]> block;
  EsqlDescArea* get() const { return reinterpret_cast<EsqlDescArea*>(block.get()); }
};

extern long initialized;
extern short handleOpen[kSlots];
extern short cursorOpen[kSlots];
extern SlotDA da[kSlots];
extern EsqlCommArea sqlca;

// Reports the SQLCODE in sqlca with the client's message text, or clears
// the last error when it is 0; returns the SQLCODE.
long DB2LogError();
// The error callback for a DB2 code with its text; null before
// DB2SetErrorPtrs.
DB2LogErrorCodeFn LogErrorCodeFn();
// Reports one of the bridge's own message ids at `line`; returns the id.
long LogOwn(long id, long line);
// Slot index 0..15 of a handle, or -1.
int DB2HandleIsValid(short handle);
// The descriptor area of handle 1..16, null otherwise.
EsqlDescArea* DB2GetDA(short handle);

}  // namespace vlmdb2
