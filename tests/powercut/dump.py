# Prints what a directory's dBase tables hold as another reader finds them:
# per .DBF file its fields, whether the file ends where its header says
# (the records it counts, then the end mark), its live rows and its deleted
# ones; then each index list (.QIX) beside it.
#   dump.py DIRECTORY
import os
import struct
import sys

import dbfread

directory = sys.argv[1]
for name in sorted(os.listdir(directory)):
    path = os.path.join(directory, name)
    if not name.upper().endswith('.DBF'):
        continue
    try:
        with open(path, 'rb') as f:
            head = f.read(12)
        count, header, record = struct.unpack('<IHH', head[4:12])
        size = os.path.getsize(path)
        end = header + count * record
        table = dbfread.DBF(path, char_decode_errors='replace')
        lines = ['  ends ' + ('right' if size == end + 1 else 'at %d, not %d' % (size, end + 1))]
        lines += ['  row %s' % list(row.values()) for row in table]
        lines += ['  deleted %s' % list(row.values()) for row in table.deleted]
        print(name, [(f.name, f.type, f.length, f.decimal_count) for f in table.fields])
        print('\n'.join(lines))
    except Exception as e:
        print(name, 'unreadable:', type(e).__name__)
for name in sorted(os.listdir(directory)):
    if name.upper().endswith('.QIX'):
        with open(os.path.join(directory, name)) as f:
            print(name, repr(f.read()))
