/*
 * Keeps the state of a session's direct connection attempts in maps keyed by pair id, kind and
 * source id, and holds the keys with which direct heads are sealed and admitted. A supporter's
 * attempt is entered by begin, gets its outgoing source from note_outgoing and its deadline from
 * arm_fallback, and is closed by settle, drop, forget or cancel_all. take_result and own_event use
 * the recorded sources to tell whether a result or event may still act on the pair. The keys are
 * read and written under key_lock_; the maps have no lock and rely on their callers and the
 * fallback handlers sharing one thread.
 */
#include "direct_attempts.h"

#include "common/communicate_base.h"
#include "common/loghelper.h"
#include "network/data_heads.h"

#include <algorithm>

using loghelper::kv;

direct_attempts::kind direct_attempts::kind_of(bool forConnect, bool forUpnp) {
    if (forConnect)
        return forUpnp ? eDataNetConnState_UpnpConnect : eDataNetConnState_LocalDirectConnect;
    return forUpnp ? eDataNetConnState_Upnp : eDataNetConnState_LocalDirect;
}

direct_attempts::direct_attempts(std::string log_tag, timer_hooks hooks)
    : tag_(std::move(log_tag)), hooks_(std::move(hooks)) {
    // Zero entries let a reader of failures() find these kinds before any failure; may_try takes a
    // missing one as 0 too.
    for (auto state : {eDataNetConnState_LocalDirect, eDataNetConnState_LocalDirectConnect, eDataNetConnState_Upnp,
                       eDataNetConnState_UpnpConnect, eDataNetConnState_Transfer})
        failures_[state] = 0;
}

// ---- keys

std::string direct_attempts::new_key() {
    std::lock_guard<std::mutex> hold(key_lock_);
    key_ = direct_proof::fresh_key();
    return key_;
}

std::string direct_attempts::key() const {
    std::lock_guard<std::mutex> hold(key_lock_);
    return key_;
}

void direct_attempts::set_key(const std::string& key) {
    std::lock_guard<std::mutex> hold(key_lock_);
    key_ = key;
}

void direct_attempts::set_partner_key(const std::string& key) {
    // The flags carry the outcome out of the locked block, so that logging happens without
    // key_lock_ held.
    bool nowUnsealed = false, stillSealed = false;
    {
        std::lock_guard<std::mutex> hold(key_lock_);
        if (!key.empty()) {
            partner_key_ = key;
            partner_keyed_ = true;
            partner_unkeyed_ = false;
        } else if (partner_keyed_) {
            stillSealed = true; // the last key stays: no unsealed head is ever taken from this partner
        } else {
            // True only on the change, so a partner that announces an empty key twice is logged
            // once.
            nowUnsealed = !partner_unkeyed_;
            partner_unkeyed_ = true;
        }
    }
    if (nowUnsealed)
        LOG_WARN(tag_) << "UM_NOTICE_PARTNERPORT|"
                       << kv("msg", "the partner announced no direct key: the session's direct heads are "
                                    "unsealed (78 bytes)");
    if (stillSealed)
        LOG_WARN(tag_) << "UM_NOTICE_PARTNERPORT|"
                       << kv("msg", "the partner announced no direct key after one: its heads stay sealed");
}

// Also true before any announcement, since only an empty key with none before it sets
// partner_unkeyed_.
bool direct_attempts::heads_sealed() const {
    std::lock_guard<std::mutex> hold(key_lock_);
    return !partner_unkeyed_;
}

std::string direct_attempts::seal(const std::string& head, const std::string& binding) const {
    // Held through the sealing, so the key and the unkeyed flag come from the same announcement.
    std::lock_guard<std::mutex> hold(key_lock_);
    return data_heads::seal_direct_head(head, partner_key_, binding, partner_unkeyed_);
}

bool direct_attempts::admit(const std::uint8_t* head, const std::string& binding) {
    // A copy, so the check runs without key_lock_ and a key change meanwhile does not touch it.
    std::string key;
    {
        std::lock_guard<std::mutex> hold(key_lock_);
        key = key_;
    }
    return data_heads::admit_sealed_head(head, data_heads::kSealedLen, key, binding, nonces_);
}

// ---- forbidden kinds

bool direct_attempts::may_try(kind k, bool supporter) {
    // A lookup by find, since operator[] would add an entry for a kind that was merely asked
    // about.
    auto it = failures_.find(k);
    const int count = it == failures_.end() ? 0 : it->second;
    // With 14 failures the supporter may still try, with 15 it may not.
    const bool allowed = !supporter || count < 15;
    LOG_INFO(tag_) << "canDataNetConnState|" << kv("eState", static_cast<int>(k)) << kv("asSupporter", supporter)
                   << kv("nErrorCount", count) << kv("hasPriviledge", allowed);
    return allowed;
}

void direct_attempts::forbid(kind k, bool supporter) {
    if (!supporter)
        return;
    // Far above the limit of 15, so later single increments make no difference.
    failures_[k] = 1000;
    LOG_INFO(tag_) << "forbidDataNetConnState|" << kv("eState", static_cast<int>(k)) << kv("nErrorCount", failures_[k]);
}

// ---- attempts

void direct_attempts::note_outgoing(uint32_t own, uint64_t source) {
    // A newer source replaces the pair's earlier one. After 7 and then 9, a result from 7 is
    // turned away by take_result and one from 9 is taken.
    outgoing_[own] = source;
    try_sources_.insert(source);
}

bool direct_attempts::take_result(uint32_t own, uint64_t source, bool forConnect, bool success) {
    auto outgoing = outgoing_.find(own);
    if (forConnect && (outgoing == outgoing_.end() || outgoing->second != source)) {
        // The replaced connection may still raise events, and own_event must keep recognising them
        // as an attempt's.
        try_sources_.insert(source);
        return false;
    }
    if (forConnect)
        outgoing_.erase(outgoing);
    // From here own_event no longer claims the source, so its events reach the pair.
    if (success)
        try_sources_.erase(source);
    else if (!forConnect)
        try_sources_.insert(source); // an accepted one; an outgoing one is there since its start
    return true;
}

bool direct_attempts::settle(uint32_t own, kind k) {
    auto it = under_way_.find(own);
    // The kind must match too: the pair may have moved on to another kind since the reported
    // attempt began.
    if (it == under_way_.end() || it->second != k)
        return false;
    under_way_.erase(it);
    cancel_fallback(own);
    return true;
}

bool direct_attempts::own_event(uint64_t source, uint32_t event) {
    auto attempt = try_sources_.find(source);
    if (attempt == try_sources_.end())
        return false;
    if (event == DATA_EVENT_CONNECT_DISCONNECTED)
        try_sources_.erase(attempt);
    // The stop itself is still reported as the attempt's own; only events after it are not.
    return true;
}

// try_sources_ stays as it is, so late events of the abandoned connection are still caught. The
// timer object is kept for the pair's next attempt, unlike in forget.
void direct_attempts::drop(uint32_t own) {
    cancel_fallback(own);
    under_way_.erase(own);
    outgoing_.erase(own);
}

void direct_attempts::forget(uint32_t own) {
    cancel_fallback(own);
    fallbacks_.erase(own);
    under_way_.erase(own);
    outgoing_.erase(own);
}

void direct_attempts::cancel_all() {
    for (auto& entry : fallbacks_)
        hooks_.disarm(*entry.second);
    under_way_.clear();
    outgoing_.clear();
}

void direct_attempts::cancel_timers() {
    for (auto& entry : fallbacks_)
        entry.second->cancel();
}

// ---- time limits

std::chrono::milliseconds direct_attempts::connect_limit(std::chrono::milliseconds round_trip) const {
    // The partner is at most about two relay round trips away; the limit follows a slow link, within bounds.
    return std::min(connect_base + 4 * round_trip, std::chrono::milliseconds(20000));
}

void direct_attempts::arm_fallback(uint32_t own, kind k, std::chrono::milliseconds round_trip,
                                   std::function<void()> on_fire) {
    // The first call for a pair leaves an empty pointer here and makes the timer; later calls arm
    // the same one again.
    auto& timer = fallbacks_[own];
    if (!timer)
        timer = std::make_shared<boost::asio::steady_timer>(*hooks_.ioc);
    // With the default settings, a round trip of 200 ms gives 3800 + 400 + 2000 = 6200 ms. At 5000
    // ms the connect limit is capped at 20000, and the total is 32000 ms.
    const auto delay = connect_limit(round_trip) + 2 * round_trip + fallback_margin;
    hooks_.arm(*timer, delay, [this, own, k, on_fire = std::move(on_fire)] {
        // The attempt may have been settled or replaced by another kind since the timer was armed;
        // then nothing falls back.
        auto it = under_way_.find(own);
        if (it == under_way_.end() || it->second != k)
            return;
        LOG_WARN(tag_) << "buildDirectConn|" << kv("msg", "direct attempt never heard back, falls back")
                       << kv("kind", static_cast<int>(k)) << kv("my_pairid", own);
        outgoing_.erase(own); // whatever that connection reports later is of a superseded attempt
        on_fire();
    });
}

void direct_attempts::cancel_fallback(uint32_t own) {
    auto it = fallbacks_.find(own);
    if (it != fallbacks_.end())
        hooks_.disarm(*it->second);
}
