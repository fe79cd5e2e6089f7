// Storing a design and converting its data into a new physical table.
#include "base/kzerror.h"
#include "catalog/kztable.h"

long KZTABLE::CreateAndSave() {
    return LogError("Table '%s' cannot be converted: table conversion is not available.", name.Text());
}
