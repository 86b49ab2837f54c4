// Handles over the project model's reference-counted objects, so that callers
// can hold projects, tracks, assets and elements like ordinary values. Each
// handle owns exactly one reference: made over an object it either adopts the
// caller's reference (transfer) or takes one of its own; a copy takes another;
// the destructor drops it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cwutil_obj.h"
#include "xprj.h"

// The name of a class record.
struct CWUClass {
    const cwu_class *ptr;
    std::string name() const { return ptr && ptr->name ? ptr->name : ""; }
};

class CWUObject {
  public:
    CWUObject() = delete;
    CWUObject(const CWUObject &other);
    CWUObject(CWUObject &&other) noexcept;
    CWUObject &operator=(const CWUObject &other);
    CWUObject &operator=(CWUObject &&other) noexcept;
    virtual ~CWUObject();

    void *ptr() const { return _ptr; }

  protected:
    // Adopts the caller's reference when transfer is true, else retains.
    CWUObject(void *obj, bool transfer);

  private:
    void *_ptr;
};

class XPrjTrack : public CWUObject {
  public:
    XPrjTrack();
    XPrjTrack(xprj_track *track, bool transfer) : CWUObject(track, transfer) {}
    xprj_track *track() const { return static_cast<xprj_track *>(ptr()); }
};

class XPrjAsset : public CWUObject {
  public:
    XPrjAsset();
    XPrjAsset(xprj_asset *asset, bool transfer) : CWUObject(asset, transfer) {}
    xprj_asset *asset() const { return static_cast<xprj_asset *>(ptr()); }
};

class XPrjElement : public CWUObject {
  public:
    XPrjElement();
    XPrjElement(xprj_element *element, bool transfer) : CWUObject(element, transfer) {}
    xprj_element *element() const { return static_cast<xprj_element *>(ptr()); }
};

class XPrj : public CWUObject {
  public:
    // A new empty project.
    XPrj();
    XPrj(xprj *project, bool transfer);

    xprj *project() const { return static_cast<xprj *>(ptr()); }

    // Called on the main thread. Loads the journal at path into the project,
    // resolves the assets' URLs through the default resolver, then on the
    // main queue probes the assets, builds the timeline and sorts the tracks,
    // and calls done once. A journal that cannot be loaded leaves the project
    // empty and the steps run all the same. The project is loaded once: a
    // later load (also one while the first is under way, and one on a project
    // that already holds tracks or assets) changes nothing and calls its done
    // once on the main queue.
    void loadJournal(const std::string &path, std::function<void()> done);

    // The project's duration in microseconds, as last computed.
    int64_t duration() const { return project()->duration; }
    // Fresh arrays of new handles around the project's tracks and assets, in
    // list order.
    std::vector<XPrjTrack> tracks() const;
    std::vector<XPrjAsset> assets() const;

  private:
    struct LoadState;
    std::shared_ptr<LoadState> _load;
};
