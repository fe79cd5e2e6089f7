// The calls of the object operations into table designs, relations and
// physical tables.
#include "catalog/kzobjhooks.h"

#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzstring.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzrelation.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"

namespace kzobjhooks {

long DropDesignTable(KZDATABASE& db, const char* name, unsigned long ask) {
    return db.DeletePhysicalTable(name, ask);
}

bool RelationNamesTable(KZSTRING& relationRecord, const char* table) {
    KZRELATION relation(nullptr);
    relation.CopyFromRec(relationRecord);
    return relation.referencingTable.IComp(table) == 0 || relation.referencedTable.IComp(table) == 0;
}

long PreparePastedTable(KZDATABASE& db, KZSTRING& record, KZSTRING& physicalName, KZSTRING& dataSource) {
    physicalName.Clear();
    KZTABLE* made = nullptr;
    if (long rc = KZTABLE::CreateFromRec(&made, record, &db)) return rc;
    std::unique_ptr<KZTABLE> table(made);
    // The copied design's physical name belongs to the original: the pasted
    // design never reaches the original's data. It names no physical table
    // until one is created for it.
    table->dbName.Clear();
    dataSource.Str(table->ConnectString());
    return table->CopyToRec(record);
}

long DropPhysicalTable(KZDATABASE& db, const char* dataSource, const char* physicalName) {
    long kind = 0;
    if (long rc = db.DbType(dataSource, &kind)) return rc;
    std::string sql = "DROP TABLE ";
    if (long rc = AppendSqlTableName(sql, kind, physicalName)) return rc;
    KZDB connection(&db);
    if (long rc = connection.Connect(dataSource)) return rc;
    const long rc = connection.Execute(sql.c_str());
    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}

}  // namespace kzobjhooks
