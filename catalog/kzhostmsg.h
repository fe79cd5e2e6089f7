// The messages the engine sends to the host's window, and the records they
// carry.
//
// The host owns the window whose id KZDATABASE keeps (HostWindow). Every
// message but 0x100C is sent and waits for the host's reply; 0x100C is
// posted. 0x1020 and 0x1022 arrive from whichever engine thread evaluates
// (the host's own thread or a background job), so the host answers them
// across threads through its message loop; 0x1023 and 0x1024 come from the
// thread that changes the object.
#pragma once

#include "platform/msgqueue.h"
#include "sql/kzfunction.h"

class KZSTRING;
class KZDATABASE;

// Background job ended (posted after the job's semaphore; mp1 0, mp2 0).
constexpr std::uint32_t KZMSG_JOB_DONE = 0x100C;
// Host function call 0x1020: KZMSG_HOST_FUNCTION in sql/kzfunction.h,
// with the record it carries.
// Wait for an event semaphore: mp1 the semaphore (platform::EventSem*);
// the host keeps its message loop running until it is posted, then replies
// 0; any other reply is the job's error.
constexpr std::uint32_t KZMSG_WAIT_SEMAPHORE = 0x1021;
// System identifier request: mp1 a KZSYSIDREQUEST*; the reply is 0 or an
// error code.
constexpr std::uint32_t KZMSG_SYSTEM_IDENTIFIER = 0x1022;
// Object stored: mp1 the object type, mp2 the object's name text.
constexpr std::uint32_t KZMSG_OBJECT_STORED = 0x1023;
// Object removed: mp1 the object type, mp2 the name the record held.
constexpr std::uint32_t KZMSG_OBJECT_REMOVED = 0x1024;

// Configuration values are asked as this prefix followed by the key name.
constexpr char KZ_CONFIG_PREFIX[] = "CONFIG.";

// The record of 0x1022. The host fills value, sets *type to the value's type
// code and *found nonzero when it knows the name.
struct KZSYSIDREQUEST {
    const char* name;
    KZSTRING* value;
    long* type;
    long* found;
};

// A background job: a function of one untyped pointer.
using KZJOBFUNCTION = void (*)(void* argument);

// The record handed to a background job's thread. It lives in the frame of
// the thread that runs the job and is valid until the semaphore is posted.
struct KZJOBRECORD {
    KZJOBFUNCTION function = nullptr;
    void* argument = nullptr;
    platform::EventSem* semaphore = nullptr;
    KZDATABASE* database = nullptr;
    // Preset to KZJOB_DID_NOT_RUN before the thread starts; 0 once the job
    // function has run.
    long ran = 0;
};

constexpr long KZJOB_DID_NOT_RUN = -1;
