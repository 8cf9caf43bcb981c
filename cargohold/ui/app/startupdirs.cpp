/*
 * Keeps the start-up directories and the wrap engine pointer in file-level variables shared by the
 * static getters and setters. The engine is stored but not deleted here, and a directory reference
 * obtained earlier shows later changes.
 */
#include "app/startupdirs.h"

namespace {

wxString resourcesDir;
wxString defaultsDir;
wxString localesDir;
CWrapEngine* wrapEngine = nullptr;

} // namespace

const wxString& CStartupDirs::GetResourcesDir() {
    return resourcesDir;
}

const wxString& CStartupDirs::GetDefaultsDir() {
    return defaultsDir;
}

const wxString& CStartupDirs::GetLocalesDir() {
    return localesDir;
}

CWrapEngine* CStartupDirs::GetWrapEngine() {
    return wrapEngine;
}

void CStartupDirs::SetResourcesDir(const wxString& dir) {
    resourcesDir = dir;
}

void CStartupDirs::SetDefaultsDir(const wxString& dir) {
    defaultsDir = dir;
}

void CStartupDirs::SetLocalesDir(const wxString& dir) {
    localesDir = dir;
}

void CStartupDirs::SetWrapEngine(CWrapEngine* engine) {
    wrapEngine = engine;
}
