#pragma once
// The interface's side of what the install engine's core asks for: the
// analytics (AnalyticsManager), the product list (ESDMetaData) and the
// signed-in profile (UserProfileWrapper). The first two are objects the
// application context makes and hands to the workflow; the profile the
// workflow makes itself, through the maker registered here.

namespace installengine {

// Registers the interface's profile maker; call once at start-up, before the
// first workflow is made.
void installInterfaceParts();

}  // namespace installengine
