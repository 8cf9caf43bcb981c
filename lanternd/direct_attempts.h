#pragma once
// The direct attempts of one session: the keys that seal its direct heads, the attempt under way per pair and the
// outgoing connection that belongs to it, the fallback that ends an attempt that never hears back, and the kinds
// that failed too often to be tried again. The keys are used from any thread (the network io thread seals and
// admits heads); everything else runs on the controller's thread, which also runs the fallbacks' handlers.

#include "network/conn_names.h"
#include "network/direct_proof.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class direct_attempts {
public:
    using kind = eDataNetConnState;
    // A connect of this side's or a wait for the partner's, to the partner's listener or its mapped port.
    static kind kind_of(bool forConnect, bool forUpnp);

    // How the fallbacks wait: the controller arms a timer (its handler runs once, also when the timer is cancelled
    // or armed again) and disarms it (the waiting handler is dropped).
    struct timer_hooks {
        boost::asio::io_context* ioc = nullptr;
        std::function<void(boost::asio::steady_timer&, std::chrono::milliseconds, std::function<void()>)> arm;
        std::function<void(boost::asio::steady_timer&)> disarm;
    };
    direct_attempts(std::string log_tag, timer_hooks hooks);

    // --- Keys (any thread) ---
    // A fresh key of this side, announced to the partner; heads the partner sealed under the last one are admitted.
    std::string new_key();
    // The key of this side's now, and one set in its place (a harness that knows both sides' keys).
    std::string key() const;
    void set_key(const std::string& key);
    // The partner's key from its announcement. An empty one makes the session's heads unsealed (78 bytes), unless
    // the partner announced a key before: then the last key stays, and no unsealed head is taken from it.
    void set_partner_key(const std::string& key);
    bool heads_sealed() const;
    // A head as it goes to the partner: sealed under its key over the binding, or the 78 bytes for an unkeyed one.
    std::string seal(const std::string& head, const std::string& binding) const;
    // Whether a sealed head (174 bytes) carries a valid proof under this side's key and a nonce not seen before.
    bool admit(const std::uint8_t* head, const std::string& binding);

    // --- Forbidden kinds (controller's thread) ---
    // The supporter tries a kind while it has failed fewer than 15 times; the other side never refuses one.
    bool may_try(kind k, bool supporter);
    // A failed attempt of the supporter's: the kind is not tried again in this session.
    void forbid(kind k, bool supporter);
    // The failures counted per kind (a broken channel adds one to the kind it used).
    std::map<kind, int>& failures() { return failures_; }
    const std::map<kind, int>& failures() const { return failures_; }

    // --- Attempts (controller's thread) ---
    // The supporter's attempt for a pair starts; its fallback waits from now (see arm_fallback).
    void begin(uint32_t own, kind k) { under_way_[own] = k; }
    // The outgoing connection that belongs to the pair's attempt (its source id).
    void note_outgoing(uint32_t own, uint64_t source);
    // A connection's result: false when it is of an outgoing connection that another attempt (or the relayed
    // path) replaced, which then changes nothing. Otherwise the outgoing connection is no longer awaited, and a
    // connection that failed stays known as an attempt's own (its events never act on the pair).
    bool take_result(uint32_t own, uint64_t source, bool forConnect, bool success);
    // The supporter's attempt of this kind is under way for the pair: it ends (and its fallback is disarmed). A
    // result for any other attempt is of one already given up.
    bool settle(uint32_t own, kind k);
    // Whether a data event comes from an attempt's own connection; its stop, the last event it raises, forgets it.
    bool own_event(uint64_t source, uint32_t event);
    // The pair goes the relayed path: no attempt of it is under way.
    void drop(uint32_t own);
    // The pair closed: nothing of it is kept.
    void forget(uint32_t own);
    // Every attempt of the session ends (its channels are going).
    void cancel_all();
    // The process ends: the fallbacks' timers are cancelled.
    void cancel_timers();

    // --- Time limits ---
    // An outgoing direct connect may take connect_base plus four round trips to the relay, at most 20 s.
    std::chrono::milliseconds connect_limit(std::chrono::milliseconds round_trip) const;
    // The supporter gives up on an attempt that never heard back after the connect limit, two round trips and
    // fallback_margin: on_fire runs then (on the controller's thread) while that attempt is still under way, its
    // outgoing connection already forgotten.
    void arm_fallback(uint32_t own, kind k, std::chrono::milliseconds round_trip, std::function<void()> on_fire);
    void cancel_fallback(uint32_t own);
    std::chrono::milliseconds fallback_margin{2000};
    std::chrono::milliseconds connect_base{3000};

private:
    const std::string tag_;
    timer_hooks hooks_;

    mutable std::mutex key_lock_;
    std::string key_ = direct_proof::fresh_key();
    std::string partner_key_;
    bool partner_keyed_ = false;   // the partner announced a key in this session
    bool partner_unkeyed_ = false; // the partner announced none, and never one
    direct_proof::nonce_record nonces_;

    std::map<kind, int> failures_;
    // Supporter side: the attempt under way per pair (its kind), and the fallback that ends one that never
    // hears back.
    std::map<uint32_t, kind> under_way_;
    std::map<uint32_t, std::shared_ptr<boost::asio::steady_timer>> fallbacks_;
    // Both sides: the source of the outgoing direct connection under way per pair; a result of any other outgoing
    // one is of a superseded attempt.
    std::map<uint32_t, uint64_t> outgoing_;
    // Sources of direct connections that did not become a side of their pair: their events never act on it.
    std::set<uint64_t> try_sources_;
};
