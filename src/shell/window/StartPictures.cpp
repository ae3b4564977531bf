/*
 * Decodes start-up pictures on one worker thread while the calling thread goes on, and hands them
 * over on request. BeginStartPictures lists the names and starts the worker; Deliver then
 * publishes the skin, the named pictures and the pack pictures in that order, waking waiters after
 * each step. The three lookups block until their item is settled, and return nullopt when the
 * worker has nothing for them, so the caller must be ready to load the picture itself.
 * EndStartPictures joins the worker and empties the shared state, after which a new round can
 * begin.
 */
#include "shell/window/StartPictures.h"

#include "platform/ImageOps.h"
#include "platform/ModuleResources.h"
#include "platform/Png.h"
#include "platform/ThreadSync.h"
#include "skin/PngPack.h"

#include <map>
#include <mutex>
#include <thread>

namespace shell {

namespace {

struct Prefetch {
    platform::Mutex lock;
    platform::ConditionVariable changed;
    std::thread worker;
    std::uint64_t generation = 0;
    bool started = false;
    bool skinDone = false;
    bool packDone = false;
    std::optional<StartSkin> skin;
    std::map<QString, bool> waiting; // name: decoded (or given up)
    std::map<QString, QImage> pictures;
    std::map<std::int32_t, QImage> packPictures;

    // Destroying a joinable std::thread terminates the process, so a round that was never ended is
    // joined here, while the lock and the maps the worker uses still exist.
    ~Prefetch() {
        if (worker.joinable())
            worker.join();
    }
};

Prefetch& State() {
    static Prefetch state;
    return state;
}

// The skin from the executable's image pack, and the pack's contents for its other pictures.
std::optional<StartSkin> DecodeSkin(std::optional<skin::PackContents>* contents) {
    const auto resource = platform::LoadModuleResource(platform::ResourceType::RawData,
                                                       platform::kImagePackResourceId);
    if (!resource)
        return std::nullopt;
    *contents = skin::ReadPack(*resource);
    if (!*contents)
        return std::nullopt;
    // The window's own reader, so that the same entry wins; its errors leave it to the window.
    skin::TPngPack pack;
    pack.SetContents(**contents);
    StartSkin skin;
    try {
        pack.GetImage(-1, skin.picture);
    } catch (const std::exception&) {
        // Emptied so that Deliver skips the pack pictures too; packDone is still set, and their
        // waiters get nullopt.
        contents->reset();
        return std::nullopt;
    }
    skin.premultiplied = platform::PremultiplyRounded(skin.picture);
    skin.pack = **contents;
    return skin;
}

void Deliver(Prefetch& state, const std::vector<std::int32_t>& packIds,
             const std::vector<QString>& names) {
    // In the order the window asks: the skin, the form's pictures, the language's.
    std::optional<skin::PackContents> contents;
    std::optional<StartSkin> skin = DecodeSkin(&contents);
    {
        // Decoding runs outside the lock, which is held just to publish, so lookups of finished
        // pictures are not held up by the next decode.
        std::lock_guard guard(state.lock);
        state.skin = std::move(skin);
        state.skinDone = true;
    }
    state.changed.notify_all();
    for (const QString& name : names) {
        QImage picture;
        if (const auto data = platform::LoadModuleResource(platform::ResourceType::Picture, name))
            picture = platform::DecodePng(*data);
        {
            std::lock_guard guard(state.lock);
            if (!picture.isNull())
                state.pictures.emplace(name, std::move(picture));
            // Set even when loading or decoding failed: the name is then missing from pictures,
            // and its waiter returns nullopt instead of blocking forever.
            state.waiting[name] = true;
        }
        state.changed.notify_all();
    }
    std::map<std::int32_t, QImage> packPictures;
    if (contents) {
        skin::TPngPack pack;
        pack.SetContents(std::move(*contents));
        for (const std::int32_t id : packIds) {
            try {
                // operator[] inserts a null image before GetImage runs, so a throw must erase the
                // entry or the lookup would return that null image as a success.
                pack.GetImage(id, packPictures[id]);
            } catch (const std::exception&) {
                packPictures.erase(id);
            }
        }
    }
    {
        std::lock_guard guard(state.lock);
        state.packPictures = std::move(packPictures);
        state.packDone = true;
    }
    state.changed.notify_all();
}

void Work(Prefetch& state, const std::vector<std::int32_t>& packIds,
          const std::vector<QString>& names) {
    try {
        Deliver(state, packIds, names);
    } catch (...) {
        // Out of memory, say: what was not delivered is left to the window.
        std::lock_guard guard(state.lock);
        // Every flag is raised, or a lookup waiting for an undelivered item would never wake.
        // Pictures already delivered stay available.
        state.skinDone = state.packDone = true;
        for (auto& [name, done] : state.waiting)
            done = true;
    }
    state.changed.notify_all();
}

} // namespace

void BeginStartPictures(const std::vector<std::int32_t>& packIds) {
    Prefetch& state = State();
    std::lock_guard guard(state.lock);
    if (state.started)
        return;
    state.started = true;
    // Lookups compare this with the current generation and return nullopt on a mismatch, so
    // pictures from earlier resources are not served.
    state.generation = platform::ModuleResourcesGeneration();
    // Listed here, which also opens the executable's archive on this thread: finding the
    // executable's path may ask the application object, which this thread is about to make.
    // Every picture of the form but the 2x ones, which only a HiDPI screen asks for, and later.
    std::vector<QString> names;
    for (const QString& name : platform::ModuleResourceNames(platform::ResourceType::Picture))
        if (!name.endsWith(QLatin1String("@2x"), Qt::CaseInsensitive)) {
            names.push_back(name);
            // Filled before the thread starts: the worker later changes just the values, never the
            // set of keys.
            state.waiting.emplace(name, false);
        }
    state.worker =
        std::thread([&state, packIds, names = std::move(names)] { Work(state, packIds, names); });
}

std::optional<StartSkin> StartPictureOfSkin() {
    Prefetch& state = State();
    std::unique_lock guard(state.lock);
    if (!state.started || state.generation != platform::ModuleResourcesGeneration())
        return std::nullopt;
    state.changed.wait(guard, [&] { return state.skinDone; });
    // Moves the skin out, so a second call in the same round returns nullopt.
    return std::exchange(state.skin, std::nullopt);
}

std::optional<QImage> StartPackPicture(std::int32_t id) {
    Prefetch& state = State();
    std::unique_lock guard(state.lock);
    if (!state.started || state.generation != platform::ModuleResourcesGeneration())
        return std::nullopt;
    // Pack pictures are published together and last, so this can wait for all the named pictures
    // as well.
    state.changed.wait(guard, [&] { return state.packDone; });
    const auto decoded = state.packPictures.find(id);
    if (decoded == state.packPictures.end())
        return std::nullopt;
    return decoded->second;
}

std::optional<QImage> StartPicture(const QString& name) {
    Prefetch& state = State();
    std::unique_lock guard(state.lock);
    if (!state.started || state.generation != platform::ModuleResourcesGeneration())
        return std::nullopt;
    // A name that was not listed, such as one ending in "@2x", returns at once without waiting.
    const auto waiting = state.waiting.find(name);
    if (waiting == state.waiting.end())
        return std::nullopt;
    state.changed.wait(guard, [&] { return waiting->second; });
    const auto decoded = state.pictures.find(name);
    if (decoded == state.pictures.end())
        return std::nullopt;
    return decoded->second;
}

void EndStartPictures() {
    Prefetch& state = State();
    // Joined before the lock is taken, since the worker needs that lock to finish.
    if (state.worker.joinable())
        state.worker.join();
    std::lock_guard guard(state.lock);
    state.started = state.skinDone = state.packDone = false;
    state.skin.reset();
    state.pictures.clear();
    state.packPictures.clear();
    state.waiting.clear();
}

} // namespace shell
