// KZDATABASEOBJECT (see kzdbobject.h).
#include "catalog/kzdbobject.h"

const char* KZDATABASEOBJECT::ObjectTypeName() const {
    static const char* const kNames[] = {"Table", "Query", "Form", "Report", "Macro"};
    // Types 1-5 index kNames from zero; 0, relations (6) and any other value give "".
    return objectType >= 1 && objectType <= 5 ? kNames[objectType - 1] : "";
}
