#pragma once

#include <pthread.h>

namespace update {

// One T for each thread that asks for it, made on first use and deleted when that thread ends.
// Not a thread_local object: MinGW's emulated thread storage can be freed before a thread_local
// object's destructor runs at thread exit, which crashes there. The object lives on the heap
// and a thread key, which hands its destructor the pointer itself, deletes it.
//
// Meant as a function's static: the key lives as long as the process (threads still running at
// exit keep their objects, as with thread_local).
template <class T> class PerThread {
public:
    PerThread() { pthread_key_create(&key_, &Delete); }
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    T& Get() {
        if (void* p = pthread_getspecific(key_))
            return *static_cast<T*>(p);
        T* made = new T();
        pthread_setspecific(key_, made);
        return *made;
    }

private:
    static void Delete(void* p) { delete static_cast<T*>(p); }

    pthread_key_t key_{};
};

} // namespace update
