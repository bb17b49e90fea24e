// The window run without a progress window: the progress window's issue
// replaces this file. The workflow runs on its worker thread with no
// controller registered, and the run ends when the state machine stops or
// shows its fatal error.
#include "launcher/app/ProgressWindow.h"

#include <unistd.h>

#include "launcher/app/ApplicationFacade.h"

int runProgressWindow(int, char**) {
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  QBTSessionProxy* session = facade->getCurrentSessionProxy();
  facade->startWorkflowManagerThread();
  // Nobody can answer a fatal error screen here: it ends the run.
  while (facade->getWorkflowManager()->isRunning() && session->state != 18 &&
         !(session->getUIAction() == 9 && !session->recoverable))
    usleep(17000);
  const int code = session->errorCode;
  ApplicationFacade::closeApplicationFacade();
  return code;
}
