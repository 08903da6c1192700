// The ten read-write locks of the callback lists and the started-device table, made when the
// library attaches to the process and deleted when it detaches.
#pragma once

namespace kro {

void CreateCoreLocks();
void DeleteCoreLocks();

}  // namespace kro
