// The build before's store code is compiled here, once, beside this build's.
#include "previous/ManagedObjectContext.cpp"
#include "previous/StoreSchema.cpp"
