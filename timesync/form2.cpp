#include "timesync/form2.h"

#include "app/texts.h"

TForm2::TForm2()
{
    setWindowTitle(SyncTr(SyncText::TavroPlayer));
    resize(381, 192);
}
