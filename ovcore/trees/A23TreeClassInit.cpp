// The registration of the 2-3 tree classes.
#include "ovcore/trees/A23TreeClassInit.h"

#include "ovcore/trees/A23NodeAC.h"
#include "ovcore/trees/A23TreeAC.h"

void A23TreeClassInit() {
    A23Tree::PCRegister();
    A23Node::PCRegister();
    A23TreeAC::PCRegister();
    A23NodeAC::PCRegister();
}
