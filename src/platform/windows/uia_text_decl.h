// Our own declarations of the UI Automation text interfaces (IUIAutomationTextRange, …RangeArray,
// …TextPattern, …TextPattern2), in the vtable order of the Windows SDK's UIAutomationClient.h: neither
// MinGW-w64's headers nor Wine's IDL carry them. Include after the generated uiautomationclient.h.
#pragma once

#include <oaidl.h>
#include <unknwn.h>

namespace tovik::platform::windows_desktop::uia {

// TextUnit_Character.
inline constexpr int kTextUnitCharacter = 0;

// These identify the interfaces to QueryInterface and similar calls. Each must stay paired with
// the struct of the same name: asking with one identifier and storing the result as another struct
// calls through the wrong vtable.
inline constexpr IID kIidTextRange = {0xa543cc6a, 0xf4ae, 0x494b, {0x82, 0x39, 0xc8, 0x14, 0x48, 0x11, 0x87, 0xa8}};
inline constexpr IID kIidTextRangeArray = {0xce4ae76a, 0xe717, 0x4c98, {0x81, 0xea, 0x47, 0x37, 0x1d, 0x02, 0x8e, 0xb6}};
inline constexpr IID kIidTextPattern = {0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};
inline constexpr IID kIidTextPattern2 = {0x506a921a, 0xfcc9, 0x409f, {0xb2, 0x3b, 0x37, 0xeb, 0x74, 0x10, 0x68, 0x72}};

// Calls go by slot, not by name. IUnknown takes slots 0 to 2, so Clone is slot 3 and GetText slot
// 12. Methods nobody calls must therefore stay, and a reordered, inserted or removed one, or a
// virtual destructor, would send later calls to the wrong function.
struct TextRange : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Clone(TextRange** clone) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(TextRange* range, BOOL* same) = 0;
    // The endpoints are plain ints where the SDK has an enumeration; the two have the same size,
    // so the call is laid out alike.
    virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int source, TextRange* range, int target, int* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAttribute(int attribute, VARIANT value, BOOL backward, TextRange** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignore_case, TextRange** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int attribute, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
    // Typed as IUnknown in place of the SDK's element interface. The pointer is passed the same
    // way, but element methods need a QueryInterface first.
    virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IUnknown** element) = 0;
    // A max_length of -1 sets no limit. The caller owns the returned string and frees it with
    // SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE Move(int unit, int count, int* moved) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(int endpoint, int unit, int count, int* moved) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int source, TextRange* range, int target) = 0;
    virtual HRESULT STDMETHODCALLTYPE Select() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE ScrollIntoView(BOOL align_to_top) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChildren(IUnknown** children) = 0;
};

// An array of ranges, indexed from 0 to length - 1. Each element handed out is a reference of its
// own that the caller releases.
struct TextRangeArray : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(int index, TextRange** element) = 0;
};

struct TextPattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT point, TextRange** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IUnknown* child, TextRange** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSelection(TextRangeArray** ranges) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(TextRangeArray** ranges) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(TextRange** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SupportedTextSelection(int* selection) = 0;
};

// Deriving from TextPattern keeps its six methods in slots 3 to 8, so RangeFromAnnotation is slot
// 9 and GetCaretRange slot 10. Adding a method to TextPattern would shift both.
struct TextPattern2 : public TextPattern {
    virtual HRESULT STDMETHODCALLTYPE RangeFromAnnotation(IUnknown* annotation, TextRange** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaretRange(BOOL* is_active, TextRange** range) = 0;
};

}  // namespace tovik::platform::windows_desktop::uia
