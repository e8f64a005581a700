// The record formats are header-only images; this unit keeps the library
// non-empty and checks their sizes once.
#include "records/config_record.h"
#include "records/door_record.h"
#include "records/node_record.h"

static_assert(sizeof(records::ConfigRecord) == 10000);
static_assert(sizeof(records::DoorRecord) == 1453);
static_assert(sizeof(records::NodeRecord) == 106);
