// Reached from above: nothing to find here.
#pragma once
