#include "interpreter/resource_cache.h"

ResourceCache::~ResourceCache() = default;

void ResourceCache::clear() {
    functions_.clear();
    shadings_.clear();
    patterns_.clear();
    spaces_.clear();
    bytes_ = 0;
}
